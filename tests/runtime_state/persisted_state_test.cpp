// The state file of earlier builds read into the in-memory state: which keys
// accept null, what an absent key gives, and what fails.
#include "runtime_state/persisted_state.h"

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "foundation/timestamp.h"

namespace pyrrox::runtime_state {
namespace {

Result<PersistedRuntimeState> read_legacy(const std::string& members) {
    auto value = json::parse("{\"desiredRunning\": true" + members + "}");
    EXPECT_TRUE(value);
    return PersistedRuntimeState::from_value(*value);
}

TEST(LegacyState, OnlyDesiredRunningGivesTheDefaultRecord) {
    auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    auto state = read_legacy("");
    ASSERT_TRUE(state) << state.error();
    PersistedRuntimeState expected;
    expected.desired_running = true;
    expected.updated_at = state->updated_at;
    EXPECT_EQ(*state, expected);
    auto at = timestamp::parse_rfc3339(state->updated_at);
    ASSERT_TRUE(at);
    EXPECT_GE(*at, timestamp::Instant::from(before));
    EXPECT_EQ(state->updated_at.substr(state->updated_at.size() - 6), "+00:00");
    EXPECT_TRUE(expected.protection_plan.protect_dns_routes);
    EXPECT_EQ(expected.routing_rule_state.active_source, "none");
}

TEST(LegacyState, NullIsAbsentOnlyForOptionalFields) {
    for (const char* key : {"activeNodeId", "startedAt", "connectionStartedAt", "startupTiming", "failureReason",
                            "baseNetwork", "sessionBaseline", "ipStrategyFallbackReason", "runtimeDnsPolicy",
                            "coreDialState", "lastTransitionAt", "lastTransitionReason", "networkChangeReason",
                            "programPolicyTarget", "programPolicyReceipt", "programPolicyObservationError",
                            "actualProxyType"}) {
        SCOPED_TRACE(key);
        auto state = read_legacy(std::string(", \"") + key + "\": null");
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->to_value().value()[key], nullptr);
    }
    for (const char* key : {"desiredRunning", "proxyType", "proxyMode", "killSwitchEnabled", "sessionActive",
                            "runtimeAttemptTrace", "updatedAt", "runtimeStatus", "probeResult", "ipv6EgressState",
                            "requestedIpStrategy", "effectiveIpStrategy", "dnsState", "nodeConnectState",
                            "protectionPlan", "enforcementState", "routingRuleBundle", "routingRuleState"}) {
        SCOPED_TRACE(key);
        auto value = json::parse(std::string("{\"") + key + "\": null}");
        EXPECT_FALSE(PersistedRuntimeState::from_value(*value));
    }
}

TEST(LegacyState, ValuesOfTheWrongKindFailAndUnknownKeysAreIgnored) {
    struct Case {
        const char* members;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{
             {R"(, "killSwitchEnabled": "true")", false},
             {R"(, "killSwitchEnabled": 1)", false},
             {R"(, "proxyType": "TUN")", false},
             {R"(, "proxyType": {"tun": 1})", false},
             {R"(, "proxyType": {"tun": null, "proxy": null})", false},
             {R"(, "startedAt": 5)", false},
             {R"(, "dnsState": "x")", false},
             {R"(, "proxyType": {"proxy": null})", true},
             {R"(, "DesiredRunning": "anything")", true},
             {R"(, "unknown": [1, {"a": [null]}])", true},
         }) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(read_legacy(c.members).ok(), c.ok);
    }
    EXPECT_EQ(read_legacy(R"(, "proxyType": {"proxy": null})")->proxy_type, ProxyType::Proxy);
}

TEST(LegacyState, RevisionKeysAreNotRead) {
    auto state = read_legacy(R"(, "intentRevision": 7, "appliedIntentRevision": 6, "settingsRevision": 5, "revision": 4)");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->intent_revision, 0u);
    EXPECT_EQ(state->applied_intent_revision, 0u);
    EXPECT_EQ(state->settings_revision, 0u);
}

TEST(LegacyState, KeyedFieldsAreRead) {
    auto state = read_legacy(R"(, "activeNodeId": "n1", "proxyMode": "rule", "runtimeStatus": "degraded",
        "updatedAt": "2024-01-01T00:00:00+00:00", "effectiveIpStrategy": "ipv6",
        "protectionPlan": {"protectedDomains": ["a.example"], "protectedIps": [], "dnsServerIps": []}, "actualProxyType": "proxy")");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->active_node_id, "n1");
    EXPECT_EQ(state->proxy_mode, ProxyMode::Rule);
    EXPECT_EQ(state->runtime_status, RuntimeStatus::Degraded);
    EXPECT_EQ(state->updated_at, "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(state->effective_ip_strategy, IpStrategy::Ipv6);
    EXPECT_EQ(state->protection_plan.protected_domains, std::vector<std::string>{"a.example"});
    EXPECT_TRUE(state->protection_plan.protect_dns_routes);
    EXPECT_EQ(state->actual_proxy_type, ProxyType::Proxy);
}

}  // namespace
}  // namespace pyrrox::runtime_state
