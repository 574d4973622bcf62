// recover_network and clear_runtime_residue through the dispatcher on the
// recording shell, with the recovery action recorded and answered by the test
// (the action itself is tested with the elevated recovery).
#include "commands/runtime/recovery_commands.h"

#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/dispatcher/dispatcher.h"
#include "commands/runtime/runtime_command_services.h"
#include "runtime_command_fixture.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "support/fake_desktop_shell.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::runtime {
namespace {

using namespace testing_support;
using elevated_recovery::NetworkRecoveryRequest;
using elevated_recovery::NetworkRecoveryResult;
using network_recovery::NetworkRecoveryAction;
using nlohmann::json;

constexpr const char* kPage = "pyrrox-app://localhost/index.html";

class RecoveryCommandDispatch : public ::testing::Test {
protected:
    RecoveryCommandDispatch() : services_scope(recording_services()) {
        states.manage(shared, "SharedState");
        states.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
        shell.set_invoke_handler(app::dispatcher::invoke_handler(handle));
    }

    ~RecoveryCommandDispatch() override {
        EXPECT_EQ(operation_gate::lock_diagnostics_operation_gate()->active_operations, 0u);
    }

    RuntimeCommandServices recording_services() {
        RuntimeCommandServices services;
        services.run_network_recovery_action = [this](const NetworkRecoveryRequest& request) { return run(request); };
        return services;
    }

    Result<NetworkRecoveryResult> run(const NetworkRecoveryRequest& request) {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        // The gate as the action sees it: entered unless the word was "status".
        gate_counts.push_back(operation_gate::lock_diagnostics_operation_gate()->active_operations);
        if (!action_failure.empty()) return fail(action_failure);
        NetworkRecoveryResult result;
        result.action = request.action;
        result.success = action_succeeds;
        result.message = action_succeeds ? "network recovery status collected" : "residue remains after clear";
        return result;
    }

    std::vector<NetworkRecoveryAction> actions() {
        std::lock_guard lock(mutex);
        std::vector<NetworkRecoveryAction> out;
        for (const auto& r : requests) out.push_back(r.action);
        return out;
    }

    std::string call(const std::string& command, json payload = json::object()) {
        auto answer = shell.invoke("main", command, std::move(payload), kPage);
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics;
    std::mutex mutex;
    std::vector<NetworkRecoveryRequest> requests;
    std::vector<std::uint64_t> gate_counts;
    std::string action_failure;
    bool action_succeeds = true;
    ScopedRuntimeCommandServices services_scope;
    pyrrox::testing::FakeDesktopShell shell;
    std::shared_ptr<runtime_state::SharedState> shared = std::make_shared<runtime_state::SharedState>();
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle handle{shell, states, tasks, blocking};
};

struct RecoverCase {
    const char* word;
    bool diagnostics_running;
    std::string failure;  // empty: the action below runs and its result is the answer
    std::optional<NetworkRecoveryAction> action;
    const char* action_name = "";
    bool inside_gate = false;
};

TEST_F(RecoveryCommandDispatch, OnlyTheExactStatusWordSkipsTheGateAndEveryWordIsParsedAsRecoveryReadsIt) {
    using enum NetworkRecoveryAction;
    const std::string locked = "diagnostics_runtime_intent_locked";
    const std::vector<RecoverCase> cases = {
        {"status", true, "", Status, "status", false},
        {"STATUS", true, "", Status, "status", false},
        {"sTaTuS", true, "", Status, "status", false},
        {" status", true, locked, std::nullopt},
        {" status", false, "", Status, "status", true},
        {"Clear ", false, "", Clear, "clear", true},
        {"\trepair\n", false, "", Repair, "repair", true},
        {"clear", true, locked, std::nullopt},
        {"  ReSeT ", false, "unsupported network recovery action: reset; expected status, repair, or clear",
         std::nullopt},
        {"", false, "unsupported network recovery action: ; expected status, repair, or clear", std::nullopt},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            requests.clear();
            gate_counts.clear();
        }
        operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = c.diagnostics_running;
        const std::string answer = call("recover_network", json{{"action", c.word}});
        operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = false;
        if (!c.failure.empty()) {
            EXPECT_EQ(answer, "failed: " + c.failure) << c.word;
            EXPECT_TRUE(actions().empty()) << c.word;
            continue;
        }
        ASSERT_TRUE(answer.starts_with("ok: ")) << c.word << ": " << answer;
        const json result = json::parse(answer.substr(4));
        EXPECT_EQ(result["action"], c.action_name) << c.word;
        EXPECT_EQ(result["success"], true) << c.word;
        ASSERT_EQ(actions(), std::vector<NetworkRecoveryAction>{*c.action}) << c.word;
        std::lock_guard lock(mutex);
        EXPECT_FALSE(requests[0].uninstall) << c.word;
        EXPECT_FALSE(requests[0].recovery_parent.has_value()) << c.word;
        EXPECT_FALSE(requests[0].runtime_host_parent.has_value()) << c.word;
        EXPECT_EQ(gate_counts[0], c.inside_gate ? 1u : 0u) << c.word;
    }
}

TEST_F(RecoveryCommandDispatch, RecoverNetworkAnswersAnUnsuccessfulResultAndNeedsNoStartup) {
    // Start-up still working: recovery is exactly what a stuck start-up needs.
    local_startup::engage_local_startup_gate();
    local_startup::reset_local_startup_status();
    action_succeeds = false;
    const std::string answer = call("recover_network", json{{"action", "clear"}});
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    const json result = json::parse(answer.substr(4));
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["message"], "residue remains after clear");
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys.size(), 7u) << answer;  // no verification without one

    action_failure = "elevated network recovery parent identity requires elevation";
    EXPECT_EQ(call("recover_network", json{{"action", "repair"}}), "failed: " + action_failure);
    // The clear of residue waits for start-up.
    EXPECT_EQ(call("clear_runtime_residue"), "failed: local_startup_not_ready");
    EXPECT_EQ(actions(), (std::vector<NetworkRecoveryAction>{NetworkRecoveryAction::Clear,
                                                             NetworkRecoveryAction::Repair}));
}

// A connection's state left on disk: what the clear resets and what it keeps.
void write_connected_state() {
    change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2& snapshot) {
        intent.desired_running = true;
        intent.active_node_id = "a";
        intent.requested_ip_strategy = runtime_state::IpStrategy::Auto;
        snapshot.applied_intent_revision = intent.revision;
        snapshot.runtime_status = runtime_state::RuntimeStatus::Connected;
        snapshot.session_active = true;
        snapshot.connection_started_at = "2025-03-04T05:00:00Z";
        snapshot.started_at = "2025-03-04T05:00:01Z";
        snapshot.failure_reason = "earlier failure";
        snapshot.effective_ip_strategy = runtime_state::IpStrategy::Ipv6;
        snapshot.ip_strategy_fallback_reason = "ipv6 preferred";
        snapshot.probe_result.local_proxy_ready = true;
        snapshot.probe_result.last_probe_at = "2025-03-04T05:00:02Z";
        snapshot.ipv6_egress_state.available = true;
        snapshot.dns_state.protected_domains = {"example.org"};
        snapshot.dns_state.using_stale_results = true;
        snapshot.node_connect_state.node_id = "a";
        snapshot.node_connect_state.dns_result_diverged = true;
        snapshot.protection_plan.protect_dns_routes = false;
        snapshot.protection_plan.protected_ips = {"203.0.113.7"};
        snapshot.enforcement_state.routes_applied = true;
        snapshot.last_transition_reason = "connected";
    });
}

TEST_F(RecoveryCommandDispatch, ClearingResidueShowsTheReloadedStateWithTheRuntimeOfAStoppedRuntime) {
    write_connected_state();
    {
        auto view = shared->lock();
        (*view)->nodes = {vless_node("a"), vless_node("b")};
        (*view)->active_node_id = "a";
    }
    const std::string answer = call("clear_runtime_residue");
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    expect_no_node_secrets(answer);
    EXPECT_EQ(actions(), std::vector<NetworkRecoveryAction>{NetworkRecoveryAction::Clear});
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(gate_counts[0], 1u);
        EXPECT_FALSE(requests[0].uninstall);
    }

    const json view = json::parse(answer.substr(4));
    EXPECT_EQ(view["proxyStatus"], "off");
    EXPECT_EQ(view["runtimeStatus"], "off");
    EXPECT_EQ(view["requestedIpStrategy"], "ipv4");
    EXPECT_EQ(view["effectiveIpStrategy"], "ipv4");
    EXPECT_TRUE(view["ipStrategyFallbackReason"].is_null());
    EXPECT_EQ(view["protectionPlan"]["protectDnsRoutes"], true);
    EXPECT_EQ(view["protectionPlan"]["protectedIps"], json::array());
    EXPECT_EQ(view["probeResult"]["localProxyReady"], false);
    EXPECT_TRUE(view["probeResult"]["lastProbeAt"].is_null());
    EXPECT_TRUE(view["failureReason"].is_null());
    EXPECT_TRUE(view["startedAt"].is_null());
    EXPECT_TRUE(view["ipv6EgressState"]["available"].is_null());
    EXPECT_EQ(view["dnsState"]["protectedDomains"], json::array());
    EXPECT_EQ(view["dnsState"]["usingStaleResults"], false);
    EXPECT_TRUE(view["nodeConnectState"]["nodeId"].is_null());
    EXPECT_EQ(view["nodeConnectState"]["dnsResultDiverged"], false);
    EXPECT_EQ(view["enforcementState"]["routesApplied"], false);
    // Kept from the reloaded state: session, connection time, node, phase, transition.
    EXPECT_EQ(view["sessionActive"], true);
    EXPECT_EQ(view["connectionStartedAt"], "2025-03-04T05:00:00Z");
    EXPECT_EQ(view["activeNodeId"], "a");
    EXPECT_EQ(view["runtimeUiPhase"], "connected");
    EXPECT_EQ(view["lastTransitionReason"], "connected");
    EXPECT_EQ(view["nodes"].size(), 2u);
    // The shared view says the same; the command emits nothing itself.
    {
        auto shared_view = shared->lock();
        EXPECT_EQ((*shared_view)->runtime_status, runtime_state::RuntimeStatus::Off);
        EXPECT_EQ((*shared_view)->requested_ip_strategy, runtime_state::IpStrategy::Ipv4);
        EXPECT_EQ((*shared_view)->effective_ip_strategy, runtime_state::IpStrategy::Ipv4);
        EXPECT_TRUE((*shared_view)->protection_plan.protect_dns_routes);
        EXPECT_EQ((*shared_view)->nodes.size(), 2u);
        EXPECT_EQ((*shared_view)->nodes[0].url, vless_node("a").url);
    }
    for (const auto& [event, payload] : shell.emitted()) EXPECT_NE(event, "runtime-state-updated");

    auto guard = diagnostics->lock();
    EXPECT_EQ(diagnostics->sequence, (std::vector<std::string>{
                                         "kernel.clear_runtime_residue.request",
                                         "runtime.snapshot: kernel.hydrate_runtime_state",
                                         "runtime.snapshot: kernel.clear_runtime_residue.done",
                                     }));
    EXPECT_EQ(diagnostics->events[0].message, "Clear runtime residue requested");
    EXPECT_FALSE(diagnostics->events[0].must_write);
    // The hydrated recording still shows the connection; the done one the cleared view.
    ASSERT_EQ(diagnostics->runtime_states.size(), 2u);
    EXPECT_EQ(diagnostics->runtime_states[0].view.runtime_status, runtime_state::RuntimeStatus::Connected);
    EXPECT_EQ(diagnostics->runtime_states[1].view.runtime_status, runtime_state::RuntimeStatus::Off);
}

TEST_F(RecoveryCommandDispatch, AClearWithoutSuccessFailsWithItsMessageAndLeavesTheViewAlone) {
    write_connected_state();
    (*shared->lock())->requested_ip_strategy = runtime_state::IpStrategy::Ipv6;
    action_succeeds = false;
    EXPECT_EQ(call("clear_runtime_residue"), "failed: residue remains after clear");
    action_succeeds = true;
    action_failure = "runtime intent changed during network recovery";
    EXPECT_EQ(call("clear_runtime_residue"), "failed: runtime intent changed during network recovery");
    action_failure.clear();
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = true;
    EXPECT_EQ(call("clear_runtime_residue"), "failed: diagnostics_runtime_intent_locked");
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = false;
    EXPECT_EQ(actions().size(), 2u);
    EXPECT_EQ((*shared->lock())->requested_ip_strategy, runtime_state::IpStrategy::Ipv6);
    auto guard = diagnostics->lock();
    EXPECT_EQ(diagnostics->sequence, (std::vector<std::string>{"kernel.clear_runtime_residue.request",
                                                               "kernel.clear_runtime_residue.request"}));
}

}  // namespace
}  // namespace pyrrox::commands::runtime
