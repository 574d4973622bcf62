// The value forms diagnostics embed: sorted keys, every key present, null for
// what is absent, lists as arrays.
#include <gtest/gtest.h>

#include "foundation/json/writer.h"
#include "runtime_state/attempt_trace.h"
#include "runtime_state/dns_state.h"
#include "runtime_state/ipv6_egress.h"
#include "runtime_state/program_policy.h"
#include "runtime_state/protection.h"
#include "runtime_state/routing_rules.h"

namespace pyrrox::runtime_state {
namespace {

std::string compact(const Result<json::Value>& value) {
    EXPECT_TRUE(value);
    return json::to_compact(value.value());
}

TEST(ValueForms, AbsentPartsAreNullAndKeysComeSorted) {
    EXPECT_EQ(compact(CoreDialObservation::to_value(std::nullopt)), "null");
    CoreDialObservation observation;
    observation.ip = "192.168.1.9";
    observation.outbound_tag = "selected-proxy";
    observation.observed_at = "t";
    observation.source = "clash-api";
    EXPECT_EQ(compact(CoreDialObservation::to_value(observation)),
              R"({"domain":null,"ip":"192.168.1.9","observedAt":"t","outboundTag":"selected-proxy","source":"clash-api"})");

    EXPECT_EQ(compact(ProtectionPlan{}.to_value()),
              R"({"dnsServerIps":[],"protectDnsRoutes":true,"protectedDomains":[],"protectedIps":[],"refreshedAt":null})");
    EXPECT_EQ(compact(Ipv6EgressState{}.to_value()),
              R"({"available":null,"checkedAt":null,"failureReason":null,"networkSignature":null,"publicIp":null})");
    EXPECT_EQ(compact(DnsState{}.to_value()),
              R"({"bootstrapResolutions":[],"directResolutions":[],"failureReason":null,"lastRefreshAttemptAt":null,)"
              R"("lastRefreshedAt":null,"minTtlSeconds":null,"nextRefreshAt":null,"policyFailureReason":null,)"
              R"("protectedDomains":[],"recommendedRefreshAfterSeconds":null,"resolutions":[],"resolverOwner":null,)"
              R"("usingStaleResults":false})");
    EXPECT_EQ(compact(RuntimeAttemptTrace{}.to_value()),
              R"({"appliedIntentRevision":null,"attemptId":null,"events":[],"finalError":null,"finalStatus":null,)"
              R"("finishedAt":null,"intentRevision":null,"nodeFingerprint":null,"operationId":null,"operationKind":null,)"
              R"("owner":null,"sessionPreservedDuringRecovery":null,"startCause":null,"startedAt":null,)"
              R"("uiTransitionSurfaced":null})");
}

TEST(ValueForms, RoutingRulesNameTheirOutbounds) {
    RoutingRuleBundle bundle;
    for (auto [id, outbound] : {std::pair{"a", RuleOutbound::Direct}, std::pair{"b", RuleOutbound::SelectedProxy},
                                std::pair{"c", RuleOutbound::Blocked}}) {
        KernelRoutingRule rule;
        rule.id = id;
        rule.outbound_tag = outbound;
        bundle.rules.push_back(rule);
    }
    bundle.rules[0].port = "443";
    EXPECT_EQ(compact(bundle.to_value()),
              R"({"rules":[{"domain":[],"enabled":true,"id":"a","ip":[],"network":null,"outboundTag":"direct","port":"443"},)"
              R"({"domain":[],"enabled":true,"id":"b","ip":[],"network":null,"outboundTag":"selected-proxy","port":null},)"
              R"({"domain":[],"enabled":true,"id":"c","ip":[],"network":null,"outboundTag":"blocked","port":null}],)"
              R"("updatedAt":null,"version":null})");
}

TEST(ValueForms, ResolutionListIsAnArrayInOrder) {
    DnsResolutionResult first;
    first.domain = "a.example";
    first.latency_ms = 12;
    DnsResolutionResult second;
    second.domain = "b.example";
    auto list = DnsResolutionResult::to_value(std::vector<DnsResolutionResult>{first, second});
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->is_array());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]["domain"], "a.example");
    EXPECT_EQ((*list)[0]["latencyMs"], 12u);
    EXPECT_EQ((*list)[1]["latencyMs"], nullptr);
    EXPECT_EQ((*list)[0].size(), 10u);
    EXPECT_EQ(compact(DnsResolutionResult::to_value(std::vector<DnsResolutionResult>{})), "[]");
}

TEST(ValueForms, EventDetailsAreCopiedWhole) {
    RuntimeAttemptEvent event;
    event.at = "t";
    event.stage = "dns-plan";
    event.status = "ok";
    event.message = "built runtime dns plan";
    EXPECT_EQ(compact(event.to_value()), R"({"at":"t","details":null,"message":"built runtime dns plan","stage":"dns-plan","status":"ok"})");
    event.details = json::Value::parse(R"({"z":1,"a":{"nested":[1,2]}})");
    json::Value value = event.to_value().value();
    value["details"]["a"]["nested"].push_back(3);
    EXPECT_EQ(json::to_compact(*event.details), R"({"a":{"nested":[1,2]},"z":1})");
}

TEST(ValueForms, ProgramPolicyTargetAndTheUnmatchedActionField) {
    ProgramPolicyTarget target{{}, "ref", "ph", "lh", 18446744073709551615ULL, "op"};
    EXPECT_EQ(compact(target.to_value()),
              R"({"operationId":"op","payloadHash":"lh","policyHash":"ph","policyRef":"ref",)"
              R"("sourceSavedRevision":18446744073709551615})");
    json::Value dump = json::Value::object();
    dump["enabled"] = true;
    ProgramPolicyReceipt receipt;
    receipt.unmatched_action = ProgramRuleAction::Reject;
    serialize_unmatched_action_field(dump, receipt);
    EXPECT_EQ(json::to_compact(dump), R"({"enabled":true,"unmatchedAction":"reject"})");
}

}  // namespace
}  // namespace pyrrox::runtime_state
