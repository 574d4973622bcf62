// The DNS debug snapshot over written runtime state files: its 24 keys, the
// UI phase from the status, the policy's value form, the resolver's bootstrap
// resolutions in stored order, and a state that cannot be loaded.
#include "services/diagnostics/runtime_snapshot/dns_debug_snapshot.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/json/writer.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "support/fake_time.h"

namespace pyrrox::runtime_snapshot {
namespace {

using namespace runtime_state;
using runtime_state_store::testing_support::sample_intent;
using runtime_state_store::testing_support::sample_snapshot;

// Puts runtime state files on disk and lets the tests read them back through the builder. The
// builder gets no path, so write_state must use the folder and paths the base fixture hands out.
class DnsDebugSnapshot : public runtime_state_store::testing_support::StateMachine {
protected:
    // A default intent stands for a machine where nothing was ever written.
    void write_state(const RuntimeIntentV2& intent, const RuntimeSnapshotV2& snapshot) {
        // The folder has to exist before either write, and making it again for a later case does
        // no harm.
        std::filesystem::create_directories(dir());
        // For a default intent the snapshot argument is ignored and both files go, so a case does
        // not inherit what an earlier one wrote. Removing a file that is not there is no error.
        if (intent == RuntimeIntentV2{}) {
            std::filesystem::remove(paths().intent);
            std::filesystem::remove(paths().snapshot);
            return;
        }
        // A failed ASSERT_TRUE returns from this helper, not from the calling test, and gtest
        // allows it here because the function returns void.
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, intent));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths().snapshot, snapshot));
    }
    // One fake clock fills both time parameters of the builder and the loader, which is what lets
    // generatedAt be compared with a fixed text.
    testing::FakeTime time_;
};

// Calls differ in the domain alone, so the domain is what tells two entries apart when their order
// is checked.
DnsResolutionResult bootstrap_resolution(const std::string& domain) {
    DnsResolutionResult r;
    r.domain = domain;
    r.server = "223.5.5.5";
    r.transport = "udp";
    r.record_type = "A";
    r.answers = {"203.0.113.7"};
    r.source = "bootstrap";
    r.resolved_at = "2025-03-04T05:06:00+00:00";
    return r;
}

// All cases share one folder and run in table order, each replacing the files of the one before.
TEST_F(DnsDebugSnapshot, PictureOfTheWrittenState) {
    const RuntimeIntentV2 never_intent;
    const RuntimeSnapshotV2 never_snapshot;

    // This snapshot and the next both have an inactive session and differ just in the network
    // change reason. That reason alone moves the expected phase from "connecting" to
    // "reconnecting".
    RuntimeSnapshotV2 moving = sample_snapshot(5);
    moving.session_active = false;
    moving.network_change_reason = "physical-network-changed";
    RuntimeSnapshotV2 starting = sample_snapshot(5);
    starting.session_active = false;

    RuntimeSnapshotV2 connected = sample_snapshot(5);
    RuntimeDnsPolicy policy;
    policy.direct_dns_servers = {"223.5.5.5"};
    policy.bootstrap_dns_servers = {"1.1.1.1"};
    policy.protect_domains = {"node.example"};
    policy.dns_server_domains = {"dns.example"};
    // Policy and effective strategy are both Auto while the requested strategy is later expected
    // as "ipv4", so a mix-up between these fields would show.
    policy.ip_strategy = IpStrategy::Auto;
    connected.runtime_dns_policy = policy;
    // Stored as b before a on purpose: a builder that sorted by domain would turn them round and
    // fail the order check below.
    connected.dns_state.bootstrap_resolutions = {bootstrap_resolution("b.example"), bootstrap_resolution("a.example")};
    connected.effective_ip_strategy = IpStrategy::Auto;
    connected.core_dial_state = CoreDialObservation{};
    connected.core_dial_state->ip = "203.0.113.9";

    struct StateCase {
        const char* name;
        RuntimeIntentV2 intent;
        RuntimeSnapshotV2 snapshot;
        const char* phase;
    };
    // The connected row has to stay last, because the checks after the loop read the files it
    // leaves behind.
    const StateCase cases[] = {
        {"never connected", never_intent, never_snapshot, "off"},
        {"connected, session lost, network changed", sample_intent(5), moving, "reconnecting"},
        {"connected, session not yet active", sample_intent(5), starting, "connecting"},
        {"connected with a policy", sample_intent(5), connected, "connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_state(c.intent, c.snapshot);
        auto built = build_dns_debug_snapshot(time_, time_);
        ASSERT_TRUE(built) << built.error();
        const json::Value& v = *built;
        std::vector<std::string> keys;
        for (const auto& [key, member] : v.items()) keys.push_back(key);
        // Compares names, count and iteration order at once. The same list holds for the case with
        // no files, so a value that is not set must appear as null instead of dropping its key.
        EXPECT_EQ(keys, (std::vector<std::string>{
                            "activeNodeId", "baseNetwork", "connectionStartedAt", "coreDialState", "desiredRunning",
                            "dnsServerDomainResolutions", "dnsState", "effectiveIpStrategy", "failureReason",
                            "generatedAt", "ipStrategyFallbackReason", "ipv6EgressState", "lastTransitionAt",
                            "lastTransitionReason", "networkChangeReason", "protectionPlan", "requestedIpStrategy",
                            "routingRuleBundle", "routingRuleState", "runtimeDnsPolicy", "runtimeStatus",
                            "runtimeUiPhase", "sessionActive", "sessionBaseline"}));
        EXPECT_EQ(v.at("runtimeUiPhase"), c.phase);
        EXPECT_EQ(v.at("generatedAt"), "2025-03-04T05:06:07+00:00");
        // From here the expected values come from the case's own structs, so each check covers
        // writing, loading and rendering together. In the first case the files are gone, and the
        // result must match a default snapshot.
        EXPECT_EQ(v.at("desiredRunning"), c.intent.desired_running);
        EXPECT_EQ(v.at("sessionActive"), c.snapshot.session_active);
        EXPECT_EQ(v.at("runtimeStatus"), std::string(json::enum_name(c.snapshot.runtime_status)));
        EXPECT_EQ(v.at("dnsState"), c.snapshot.dns_state.to_value().value());
        EXPECT_EQ(v.at("ipv6EgressState"), c.snapshot.ipv6_egress_state.to_value().value());
        EXPECT_EQ(v.at("protectionPlan"), c.snapshot.protection_plan.to_value().value());
        EXPECT_EQ(v.at("routingRuleBundle"), c.snapshot.routing_rule_bundle.to_value().value());
        // Both branches are wrapped in json::Value so that the conditional has one type; an unset
        // reason is expected as null, not as an empty string.
        EXPECT_EQ(v.at("networkChangeReason"), c.snapshot.network_change_reason ? json::Value(*c.snapshot.network_change_reason) : json::Value(nullptr));
        EXPECT_TRUE(v.at("baseNetwork").is_null());
        EXPECT_TRUE(v.at("sessionBaseline").is_null());
    }

    // What the last case (the connected one) left on disk.
    auto last = build_dns_debug_snapshot(time_, time_).value();
    EXPECT_EQ(last.at("activeNodeId"), "node-a");
    EXPECT_EQ(last.at("requestedIpStrategy"), "ipv4");
    EXPECT_EQ(last.at("effectiveIpStrategy"), "auto");
    // Parsed before comparing, so the layout of the text does not matter. The policy above sets no
    // resolution time, hence the null in resolvedAt.
    EXPECT_EQ(last.at("runtimeDnsPolicy"),
              json::Value::parse(R"({"bootstrapDnsServers":["1.1.1.1"],"directDnsServers":["223.5.5.5"],)"
                                 R"("dnsServerDomains":["dns.example"],"ipStrategy":"auto",)"
                                 R"("protectDomains":["node.example"],"resolvedAt":null})"));
    const json::Value& resolutions = last.at("dnsServerDomainResolutions");
    // Stops the test if the count is wrong, before the two entries are read by index.
    ASSERT_EQ(resolutions.size(), 2u);
    EXPECT_EQ(resolutions.at(0).at("domain"), "b.example");
    EXPECT_EQ(resolutions.at(1).at("domain"), "a.example");
    EXPECT_EQ(last.at("coreDialState").at("ip"), "203.0.113.9");

    // Never connected: nothing of a session, an empty resolution list.
    write_state(never_intent, never_snapshot);
    auto never = build_dns_debug_snapshot(time_, time_).value();
    for (const char* key : {"activeNodeId", "runtimeDnsPolicy", "coreDialState", "ipStrategyFallbackReason",
                            "failureReason", "connectionStartedAt", "lastTransitionAt", "lastTransitionReason",
                            "networkChangeReason"}) {
        EXPECT_TRUE(never.at(key).is_null()) << key;
    }
    // No resolutions means an empty array, unlike the fields above, which become null.
    EXPECT_EQ(never.at("dnsServerDomainResolutions"), json::Value::array());
    // On success the value form is the same object without the result wrapper. generatedAt takes
    // part in the comparison, so both calls must see the same fake time.
    EXPECT_EQ(build_dns_debug_snapshot_value(time_, time_), never);
}

// Covers the failure path of both builders: one hands the loader's error on, the other turns it
// into an object.
TEST_F(DnsDebugSnapshot, StateThatCannotBeLoaded) {
    // The state's folder is a file.
    std::filesystem::create_directories(dir().parent_path());
    // Only the parent was created, so this makes a plain file under the folder's own name. The
    // temporary stream closes at the end of the statement, before the load.
    std::ofstream(dir()) << "";
    // Loading directly supplies the expected error, which keeps its wording out of this test.
    auto load = runtime_state_store::load_runtime_state(time_, time_);
    ASSERT_FALSE(load);
    auto built = build_dns_debug_snapshot(time_, time_);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), load.error());
    // The value form has no error channel, so the message goes under a single "error" key. The
    // extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(build_dns_debug_snapshot_value(time_, time_), (json::Value{{"error", load.error()}}));
}

}  // namespace
}  // namespace pyrrox::runtime_snapshot
