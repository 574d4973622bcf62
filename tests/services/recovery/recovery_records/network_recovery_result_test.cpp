// The network recovery result as the front end and the process mode print it
// (compact, declaration order, "verification" only when there is one) and as
// the diagnostic command line nests it (sorted at every level).
#include "services/recovery/recovery_records/network_recovery_result.h"

#include <fstream>

#include <gtest/gtest.h>

#include "services/network/system_route/route_journal_rules.h"
#include "support/temp_machine.h"

namespace pyrrox::recovery_records {
namespace {

runtime_state::PersistedRuntimeState off_state() {
    runtime_state::PersistedRuntimeState state;
    state.intent_revision = 7;
    state.applied_intent_revision = 6;
    state.enforcement_state.wfp_enabled = true;
    return state;
}

constexpr const char* kEmptyWfp =
    R"({"enabled":false,"exactRemoteIps":[],"filterCount":0,"hasIpv4Block":false,"hasIpv6Block":false,)"
    R"("managedFilterCount":0,"providerPresent":false,"referencedFilterCount":0,"runtimeNodeIps":[],)"
    R"("sublayerPresent":false,"unknownReferenceCount":0})";

TEST(NetworkRecoveryResult, AStatusResultHasNoRouteResultAndNoVerification) {
    testing::TempMachine machine;
    auto result = build_network_recovery_result(NetworkRecoveryAction::Status, true, std::nullopt, {}, off_state(),
                                                "network status collected");
    auto text = result.serialize();
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, std::string(R"({"action":"status","success":true,)")
                         + R"("routes":{"journalPresent":false,"clearAttempted":false,"result":null},"wfp":)" + kEmptyWfp +
                         R"(,"runtime":{"desiredRunning":false,"intentRevision":7,"appliedIntentRevision":6,)"
                         R"("runtimeStatus":"Off","sessionActive":false,"routesApplied":false,"wfpEnabled":true},)"
                         R"("message":"network status collected","warnings":[]})");
    auto value = result.to_value();
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_FALSE(value->contains("verification"));
    EXPECT_EQ(value->at("runtime").at("runtimeStatus"), "Off");

    // The journal's presence is read when the result is built.
    auto paths = system_route::route_state_path();
    ASSERT_TRUE(paths.ok()) << paths.error();
    std::ofstream(paths->current) << "{}";
    auto later = build_failed_network_recovery_result(NetworkRecoveryAction::Repair, system_route::RouteClearResult{},
                                                      {}, off_state(), "routes incomplete");
    EXPECT_FALSE(later.success);
    EXPECT_TRUE(later.routes.journal_present);
    EXPECT_TRUE(later.routes.clear_attempted);
    EXPECT_TRUE(later.serialize()->starts_with(
        R"({"action":"repair","success":false,"routes":{"journalPresent":true,"clearAttempted":true,)"
        R"("result":{"removed":0,"alreadyAbsent":0,"preservedLegacyRoutes":0,"remaining":[],"failures":[],)"
        R"("durationMs":0,"setAside":[]}},)"));
}

TEST(NetworkRecoveryResult, ACompletedClearSortsTheVerificationAndTheWholeValue) {
    testing::TempMachine machine;
    system_route::RouteClearResult routes;
    routes.removed = 2;
    routes.remaining = {"0.0.0.0/0 via 172.19.0.1"};
    routes.failures = {{"::/0", "not found"}};
    routes.duration_ms = 15;
    kill_switch_cleanup::WfpPolicyPresence wfp;
    wfp.filter_count = 1;
    auto state = off_state();
    state.runtime_status = runtime_state::RuntimeStatus::Disconnecting;
    auto result = build_network_recovery_result(NetworkRecoveryAction::Clear, true, routes, wfp, state, "cleared");
    result.warnings = {{{}, recovery_records::RecoveryWarningStage::OrphanProcessCleanup, "d",
                        std::string(recovery_records::kResolvedByFinalReadback)}};
    // Set in no particular order; written sorted, nested objects too.
    json::Value verification = json::Value::object();
    verification["runtimeResources"] = true;
    verification["physicalRoutes"] = {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}};
    verification["dns"] = nullptr;
    verification["finalReadback"] = nullptr;
    verification["physicalBaselineReady"] = false;
    verification["offlineRetirement"] = false;
    verification["legacyRouteCompatibility"] = json::Value::object();
    result.verification = verification;

    auto text = result.serialize();
    ASSERT_TRUE(text.ok()) << text.error();
    const std::string tail =
        R"("runtime":{"desiredRunning":false,"intentRevision":7,"appliedIntentRevision":6,)"
        R"("runtimeStatus":"Disconnecting","sessionActive":false,"routesApplied":false,"wfpEnabled":true},)"
        R"("message":"cleared","warnings":[{"stage":"coreExit","detail":"d",)"
        R"("resolution":"same-transaction-final-readback-verified"}],)"
        R"("verification":{"dns":null,"finalReadback":null,"legacyRouteCompatibility":{},"offlineRetirement":false,)"
        R"("physicalBaselineReady":false,"physicalRoutes":{"a":{"b":3,"y":2},"z":1},"runtimeResources":true}})";
    EXPECT_TRUE(text->ends_with(tail)) << *text;
    EXPECT_TRUE(text->starts_with(
        R"({"action":"clear","success":true,"routes":{"journalPresent":false,"clearAttempted":true,)"
        R"("result":{"removed":2,"alreadyAbsent":0,"preservedLegacyRoutes":0,"remaining":["0.0.0.0/0 via 172.19.0.1"],)"
        R"("failures":[{"target":"::/0","error":"not found"}],"durationMs":15,"setAside":[]}},"wfp":{"enabled":false,)")) << *text;

    auto value = result.to_value();
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(json::to_compact(*value),
              std::string(R"({"action":"clear","message":"cleared",)") +
                  R"("routes":{"clearAttempted":true,"journalPresent":false,"result":{"alreadyAbsent":0,"durationMs":15,)"
                  R"("failures":[{"error":"not found","target":"::/0"}],"preservedLegacyRoutes":0,"remaining":)"
                  R"(["0.0.0.0/0 via 172.19.0.1"],"removed":2,"setAside":[]}},"runtime":{"appliedIntentRevision":6,)"
                  R"("desiredRunning":false,"intentRevision":7,"routesApplied":false,"runtimeStatus":"Disconnecting",)"
                  R"("sessionActive":false,"wfpEnabled":true},"success":true,"verification":{"dns":null,)"
                  R"("finalReadback":null,"legacyRouteCompatibility":{},"offlineRetirement":false,)"
                  R"("physicalBaselineReady":false,"physicalRoutes":{"a":{"b":3,"y":2},"z":1},"runtimeResources":true},)"
                  R"("warnings":[{"detail":"d","resolution":"same-transaction-final-readback-verified",)"
                  R"("stage":"coreExit"}],"wfp":{"enabled":false,"exactRemoteIps":[],"filterCount":1,)"
                  R"("hasIpv4Block":false,"hasIpv6Block":false,"managedFilterCount":0,"providerPresent":false,)"
                  R"("referencedFilterCount":0,"runtimeNodeIps":[],"sublayerPresent":false,"unknownReferenceCount":0}})");
}

}  // namespace
}  // namespace pyrrox::recovery_records
