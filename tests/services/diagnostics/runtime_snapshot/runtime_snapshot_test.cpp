// The labelled runtime snapshot: its keys and forms, what it brings into the
// shared state, its failure object, and the program-routing status that is
// added only for the same intent revision.
#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_snapshot {
namespace {

using namespace runtime_state;
using runtime_state_store::RuntimeStatePaths;

std::vector<std::string> keys_of(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

class RuntimeSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        sealed_store::clear_active_node_context_cache();
        RuntimeIntentV2 intent;
        intent.revision = 4;
        intent.desired_running = true;
        intent.active_node_id = "n2";
        intent.settings_revision = 9;
        intent.updated_at = "2025-03-04T05:06:07+00:00";
        ASSERT_TRUE(std::filesystem::create_directories(paths().dir) || std::filesystem::exists(paths().dir));
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths().intent, intent));
        RuntimeSnapshotV2 snapshot;
        snapshot.applied_intent_revision = 4;
        snapshot.runtime_status = RuntimeStatus::Connected;
        snapshot.session_active = true;
        snapshot.updated_at = "2025-03-04T05:06:08+00:00";
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths().snapshot, snapshot));
        auto view = shared_.lock();
        (*view)->device_info.version = "1.1.145";
        (*view)->device_info.device_id = "device";
        ProxyNode listed;
        listed.id = "n1";
        listed.name = "Listed";
        listed.delay = std::nan("");
        (*view)->nodes = {listed};
    }
    void TearDown() override { sealed_store::clear_active_node_context_cache(); }

    RuntimeStatePaths paths() const {
        return runtime_state_store::runtime_state_paths_in(machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box");
    }

    testing::TempMachine machine_;
    SharedState shared_;
    kernel_process::KernelProcessState kernel_;
};

TEST_F(RuntimeSnapshot, CarriesEveryKeyInByteOrder) {
    json::Value snapshot = build_runtime_snapshot_json_before(shared_, kernel_);
    ASSERT_FALSE(snapshot.contains("snapshotError")) << json::to_compact(snapshot);
    EXPECT_EQ(keys_of(snapshot),
              (std::vector<std::string>{
                  "activeNodeId", "appliedIntentRevision", "baseNetwork", "connectionStartedAt", "coreDialState",
                  "desiredRunning", "deviceInfo", "dnsState", "effectiveIpStrategy", "enforcementState",
                  "failureReason", "intentRevision", "ipStrategyFallbackReason", "ipv6EgressState",
                  "killSwitchEnabled", "lastTransitionAt", "lastTransitionReason", "networkChangeReason",
                  "nodeConnectState", "nodes", "probeResult", "programRouting", "protectionPlan", "proxyHealth",
                  "proxyMode", "proxyStatus", "proxyType", "requestedIpStrategy", "routingRuleBundle",
                  "routingRuleState", "runtimeAttemptTrace", "runtimeStatus", "runtimeUiPhase", "sessionActive",
                  "sessionBaseline", "settingsRevision", "startedAt", "startupTiming", "switchState"}));
    EXPECT_EQ(snapshot["activeNodeId"], "n2");
    EXPECT_EQ(snapshot["intentRevision"], 4u);
    EXPECT_EQ(snapshot["desiredRunning"], true);
    EXPECT_EQ(snapshot["settingsRevision"], 9u);
    EXPECT_EQ(snapshot["runtimeUiPhase"], "connected");
    EXPECT_EQ(snapshot["proxyStatus"], "on");
    EXPECT_EQ(snapshot["baseNetwork"], nullptr);
    EXPECT_EQ(snapshot["coreDialState"], nullptr);
    EXPECT_EQ(snapshot["startupTiming"], nullptr);
    EXPECT_EQ(snapshot["switchState"]["phase"], "succeeded");
    EXPECT_EQ(keys_of(snapshot["switchState"]),
              (std::vector<std::string>{"attempts", "lastError", "lastSuccessfulNodeId", "maxAttempts", "message",
                                        "pendingNodeId", "phase", "updatedAt"}));
    EXPECT_EQ(keys_of(snapshot["deviceInfo"]), (std::vector<std::string>{"deviceId", "liveChatUrl", "platform", "version"}));
    ASSERT_EQ(snapshot["nodes"].size(), 1u);
    EXPECT_EQ(snapshot["nodes"][0]["delay"], nullptr);
    EXPECT_EQ(snapshot["nodes"][0].size(), 16u);
    EXPECT_EQ(snapshot["programRouting"],
              json::Value::parse(R"({"status":"unavailable","evidence":"no-current-hot-publication"})"));
}

TEST_F(RuntimeSnapshot, RefreshBringsTheSharedStateUpToDate) {
    ProxyNode sealed;
    sealed.id = "n2";
    sealed.name = "Sealed";
    ASSERT_TRUE(sealed_store::persist_active_node_context(sealed));
    (*shared_.lock())->nodes[0].delay = 12.5;  // NaN would never compare equal below
    auto refreshed = refresh_runtime_view(shared_, kernel_);
    ASSERT_TRUE(refreshed) << refreshed.error();
    auto view = shared_.lock();
    EXPECT_FALSE((*view)->proxy_health.last_check_at.empty());
    EXPECT_FALSE((*view)->proxy_health.process_running);
    EXPECT_EQ((*view)->runtime_status, RuntimeStatus::Connected);
    ASSERT_EQ((*view)->nodes.size(), 2u);
    EXPECT_EQ((*view)->nodes[1].name, "Sealed");
    EXPECT_EQ(refreshed->view, **view);
}

TEST_F(RuntimeSnapshot, SealedNodeThatCannotBeReadIsNoActiveNode) {
    auto sealed_path = sealed_store::sealed_record_path().value();
    std::ofstream(sealed_path) << "{ not a sealed record";
    json::Value snapshot = build_runtime_snapshot_json(shared_, kernel_, "final");
    ASSERT_FALSE(snapshot.contains("snapshotError")) << json::to_compact(snapshot);
    EXPECT_EQ(snapshot["nodes"].size(), 1u);
}

TEST_F(RuntimeSnapshot, ProxyHealthReportsTheKernelPorts) {
    {
        testing::FixedPortListener socks(22108);
        json::Value one_port = build_runtime_snapshot_json(shared_, kernel_, "after-connect");
        EXPECT_EQ(one_port["proxyHealth"]["portsReady"], false);
    }
    testing::FixedPortListener socks(22108);
    testing::FixedPortListener http(22109);
    json::Value snapshot = build_runtime_snapshot_json(shared_, kernel_, "after-connect");
    EXPECT_EQ(snapshot["proxyHealth"]["portsReady"], true);
    // No kernel child is stored, but one process (this one) owns both listeners.
    EXPECT_EQ(snapshot["proxyHealth"]["processRunning"], true);
    EXPECT_EQ(snapshot["proxyHealth"]["socksPort"], 22108u);
}

TEST_F(RuntimeSnapshot, FailuresGiveTheTwoKeyObject) {
    // A poisoned shared state.
    SharedState broken;
    try {
        auto held = broken.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(build_runtime_snapshot_json(broken, kernel_, "manual-stop"),
              json::Value::parse(R"({"label":"manual-stop","snapshotError":"failed to lock shared state"})"));

    kernel_process::KernelProcessState broken_kernel;
    try {
        auto held = broken_kernel.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(build_runtime_snapshot_json(shared_, broken_kernel, "final"),
              json::Value::parse(R"({"label":"final","snapshotError":"failed to lock sing-box process state"})"));
    // The shared state was left as it was.
    EXPECT_TRUE((*shared_.lock())->proxy_health.last_check_at.empty());

    // The state cannot be loaded: its directory is a file.
    std::filesystem::remove_all(paths().dir);
    std::ofstream(paths().dir) << "";
    json::Value failed = build_runtime_snapshot_json(shared_, kernel_, "before");
    EXPECT_EQ(keys_of(failed), (std::vector<std::string>{"label", "snapshotError"}));
    EXPECT_EQ(failed["snapshotError"].get<std::string>().rfind("create runtime state directory failed (", 0), 0u);
}

TEST_F(RuntimeSnapshot, ProgramRoutingOnlyForTheSameIntentRevision) {
    // Another process stages a new intent between the snapshot's two loads:
    // the second open of the intent file finds it changed.
    platform::sim::FaultSpec where;
    where.call = "CreateFileW";
    where.kind = platform::sim::FaultKind::ChangeBefore;
    where.key = paths().intent.string();
    where.nth(2);
    ASSERT_TRUE(platform::sim::add_change_hook(where, [&] {
        auto intent = RuntimeIntentV2::deserialize(
            std::string(std::istreambuf_iterator<char>(std::ifstream(paths().intent).rdbuf()), {}));
        intent->revision = 5;
        (void)runtime_state_store::write_runtime_intent(paths().intent, *intent);
    }));
    json::Value snapshot = build_runtime_snapshot_json(shared_, kernel_, "final");
    EXPECT_EQ(snapshot["intentRevision"], 4u);
    EXPECT_FALSE(snapshot.contains("programRouting"));
    ASSERT_TRUE(platform::sim::clear_faults());

    // With the same intent on both loads the status is there: without a
    // journal "unavailable", with one that does not verify its reader's code.
    json::Value again = build_runtime_snapshot_json(shared_, kernel_, "final");
    EXPECT_EQ(again["intentRevision"], 5u);
    EXPECT_EQ(again["programRouting"].dump(), R"({"evidence":"no-current-hot-publication","status":"unavailable"})");
    auto journal = machine_.roaming_app_data() / "pyrrox-desktop" / "program-routing" / "hot-publication.json";
    std::filesystem::create_directories(journal.parent_path());
    std::ofstream(journal) << "{}";
    json::Value invalid = build_runtime_snapshot_json(shared_, kernel_, "final");
    EXPECT_EQ(invalid["programRouting"].dump(), R"({"error":"program_rules_journal_invalid","status":"limited"})");
}

}  // namespace
}  // namespace pyrrox::runtime_snapshot
