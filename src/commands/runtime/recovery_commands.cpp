#include "commands/runtime/recovery_commands.h"

#include <utility>

#include "commands/runtime/runtime_command_services.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/common/network_recovery/process_mode_args.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "vocabulary/text.h"

namespace pyrrox::commands::runtime {
namespace {

namespace store = runtime_state_store;
using elevated_recovery::NetworkRecoveryRequest;
using elevated_recovery::NetworkRecoveryResult;

// A front-end request: no uninstall, no parent process, no cache-clear marker.
Result<NetworkRecoveryResult> run_action(network_recovery::NetworkRecoveryAction action) {
    NetworkRecoveryRequest request;
    request.action = action;
    return runtime_command_services().run_network_recovery_action(request);
}

}  // namespace

bool is_read_only_recovery_word(std::string_view action) {
    return action.size() == 6 && text::ascii_lower(action) == "status";
}

Result<NetworkRecoveryResult> recover_network_blocking(std::string_view action) {
    std::optional<operation_gate::OperationGateGuard> gate;
    if (!is_read_only_recovery_word(action)) {
        auto entered = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kRuntimeIntentLocked);
        if (!entered) return entered.failure();
        gate.emplace(std::move(entered).value());
    }
    auto parsed = network_recovery::parse_network_recovery_action(action);
    if (!parsed) return parsed.failure();
    return run_action(*parsed);
}

runtime_state::RuntimeView cleared_runtime_view(const runtime_state::RuntimeView& view) {
    runtime_state::RuntimeView cleared = store::copy_runtime_view(view);
    cleared.proxy_status = "off";
    cleared.runtime_status = runtime_state::RuntimeStatus::Off;
    cleared.probe_result = runtime_state::ProbeResult{};
    cleared.failure_reason.reset();
    cleared.started_at.reset();
    cleared.startup_timing.reset();
    cleared.base_network.reset();
    cleared.session_baseline.reset();
    cleared.ipv6_egress_state = runtime_state::Ipv6EgressState{};
    cleared.requested_ip_strategy = runtime_state::IpStrategy::Ipv4;
    cleared.effective_ip_strategy = runtime_state::IpStrategy::Ipv4;
    cleared.ip_strategy_fallback_reason.reset();
    cleared.dns_state = runtime_state::DnsState{};
    cleared.node_connect_state = runtime_state::NodeConnectState{};
    cleared.protection_plan = runtime_state::ProtectionPlan{};
    cleared.enforcement_state = runtime_state::EnforcementState{};
    cleared.core_dial_state.reset();
    store::apply_runtime_ui_phase(cleared);
    return cleared;
}

Result<runtime_state::RuntimeView> clear_runtime_residue_blocking(runtime_state::SharedState& shared,
                                                                  kernel_process::KernelProcessState& process) {
    auto gate = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kRuntimeIntentLocked);
    if (!gate) return gate.failure();
    manual_diagnostics::emit_manual_diagnostic_event(kClearResidueRequestKey, "Clear runtime residue requested",
                                                     json::Value::object(), false);
    auto clear = network_recovery::parse_network_recovery_action("clear");
    if (!clear) return clear.failure();
    auto result = run_action(*clear);
    if (!result) return result.failure();
    if (!result->success) return fail(result->message);

    // The recovery is done from here on; a failure below only leaves the view
    // as it was.
    auto state = store::load_runtime_state();
    if (!state) return state.failure();
    auto status = kernel_process::read_kernel_process_state(process);
    if (!status) return status.failure();
    std::optional<runtime_state::ProxyNode> node;
    if (auto sealed = sealed_store::load_active_node_context()) node = std::move(sealed).value();

    runtime_state::RuntimeView hydrated;
    {
        auto view = shared.lock();
        if (!view) return fail(runtime_state::kSharedStateLockFailed);
        (*view)->proxy_health = status->health;
        store::merge_persisted_runtime_state(**view, *state, node);
        store::apply_runtime_ui_phase(**view);
        hydrated = store::copy_runtime_view(**view);
    }
    manual_diagnostics::record_runtime_state_diagnostic_event(kClearResidueHydrateLabel, hydrated);

    runtime_state::RuntimeView cleared = cleared_runtime_view(hydrated);
    {
        auto view = shared.lock();
        if (!view) return fail(runtime_state::kSharedStateLockFailed);
        runtime_state::RuntimeView& target = **view;
        target.proxy_status = cleared.proxy_status;
        target.runtime_status = cleared.runtime_status;
        target.probe_result = cleared.probe_result;
        target.failure_reason = cleared.failure_reason;
        target.started_at = cleared.started_at;
        target.startup_timing = cleared.startup_timing;
        target.base_network = cleared.base_network;
        target.session_baseline = cleared.session_baseline;
        target.ipv6_egress_state = cleared.ipv6_egress_state;
        target.requested_ip_strategy = cleared.requested_ip_strategy;
        target.effective_ip_strategy = cleared.effective_ip_strategy;
        target.ip_strategy_fallback_reason = cleared.ip_strategy_fallback_reason;
        target.dns_state = cleared.dns_state;
        target.node_connect_state = cleared.node_connect_state;
        target.protection_plan = cleared.protection_plan;
        target.enforcement_state = cleared.enforcement_state;
        target.core_dial_state = cleared.core_dial_state;
        target.switch_state = cleared.switch_state;
    }
    manual_diagnostics::record_runtime_state_diagnostic_event(kClearResidueDoneLabel, cleared);
    return runtime_state::redact_runtime_view(cleared);
}

Result<std::string> recover_network(AppHandle& app, std::string action) {
    auto joined = app.blocking.spawn([action = std::move(action)] { return recover_network_blocking(action); }).join();
    if (!joined) return fail("network recovery task failed: " + joined.error());
    if (!*joined) return joined->failure();
    return (*joined)->serialize();
}

Result<std::string> clear_runtime_residue(AppHandle& app, runtime_state::SharedState& shared,
                                          kernel_process::KernelProcessState& process) {
    if (auto ready = local_startup::check_local_startup_ready(); !ready) return ready.failure();
    auto joined =
        app.blocking.spawn([&shared, &process] { return clear_runtime_residue_blocking(shared, process); }).join();
    if (!joined) return fail("clear_runtime_residue background task failed: " + joined.error());
    if (!*joined) return joined->failure();
    return runtime_state::build_runtime_state_payload(**joined);
}

}  // namespace pyrrox::commands::runtime
