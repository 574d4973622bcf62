#include "services/runtime/runtime_host/error_cleanup.h"

#include "foundation/json/enumeration.h"
#include "foundation/timestamp.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/runtime/runtime_host/config_file_removal.h"
#include "services/runtime/runtime_host_records/runtime_operation.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/network/system_proxy/transaction.h"

namespace pyrrox::runtime_host {
namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;
namespace trace = runtime_state_store;

std::string now_text(const Clock& clock) { return timestamp::format_rfc3339_utc(clock.wall_now()); }

std::string stored(RuntimeStatus status) { return std::string(json::enum_name(status)); }
std::string stored(runtime_state::RuntimeUiPhase phase) { return std::string(json::enum_name(phase)); }

// The details shared by the reconnect-failed events (keys in byte order).
json::Value reconnect_failed_details(const PersistedRuntimeState& state, const std::string& failure,
                                     const std::optional<std::string>& fingerprint, const std::string& marker) {
    json::Value details = json::Value::object();
    details["appliedIntentRevision"] = state.applied_intent_revision;
    details["error"] = failure;
    details["intentRevision"] = state.intent_revision;
    details["nodeFingerprint"] = json::or_null(fingerprint);
    details["reason"] = marker;
    details["sessionPreservedDuringRecovery"] = false;
    return details;
}

void report_reconnect_failed(const json::Value& details, const Clock& clock) {
    manual_diagnostics::emit_manual_diagnostic_event(
        "runtime.reconnect.failed", "Background runtime reconnect failed and entered error state", details, false);
    (void)trace::record_runtime_attempt("runtime-reconnect-failed", "error", "background runtime reconnect failed",
                                        details, clock);
}

Result<void> stop_kernel(kernel_process::KernelProcessState& kernel, const ErrorCleanupContext& context) {
    if (context.stop_kernel) return context.stop_kernel(kernel);
    KernelStopContext stop = context.kernel;
    stop.clock = context.clock;
    stop.sleeper = context.sleeper;
    return stop_kernel_process(kernel, stop);
}

// The kernel could not be stopped: routes may remain and the kernel's files
// are kept; the reconnect marker stays.
Result<void> partial_cleanup(PersistedRuntimeState& state, const std::string& error, const std::string& kernel_error,
                             const std::optional<std::string>& marker, const std::optional<std::string>& fingerprint,
                             const ErrorCleanupContext& context) {
    std::string failure = error + std::string(kErrorRouteCleanupFailed) + kernel_error;
    if (auto restored = system_proxy::restore_system_proxy(); !restored) {
        failure += "; system proxy restore failed: " + restored.error();
    }
    state.failure_reason = failure;
    state.enforcement_state.routes_applied = true;
    state.enforcement_state.last_updated_at = now_text(*context.clock);
    state.enforcement_state.failure_reason = failure;
    runtime_publication::publish_runtime_snapshot(state, RuntimeStatus::Error, false, failure, *context.clock);
    if (marker) {
        report_reconnect_failed(reconnect_failed_details(state, failure, fingerprint, *marker), *context.clock);
        (void)trace::finish_runtime_attempt("error", failure, *context.clock);
    }
    if (auto written = runtime_publication::write_runtime_state_checked(state, *context.clock, *context.sleeper);
        !written) {
        return written;
    }
    return fail(failure);
}

Result<void> full_cleanup(PersistedRuntimeState& state, const std::string& error,
                          const std::optional<std::string>& marker, const std::optional<std::string>& fingerprint,
                          const ErrorCleanupContext& context) {
    // A failed restore leaves the managed proxy pointing at a stopped kernel:
    // the clean-up goes on, but the failure stays visible (the host's exit
    // clean-up tries the restore again).
    std::optional<std::string> restore_error;
    if (auto restored = system_proxy::restore_system_proxy(); !restored) restore_error = restored.error();
    (void)remove_runtime_config_files();
    bool wfp_enabled = false;
    auto probe = context.probe_wfp ? context.probe_wfp() : kill_switch_cleanup::probe_wfp_policy_residue();
    if (probe) {
        // Provider and sublayer alone do not filter anything.
        wfp_enabled = probe->enabled || probe->managed_filter_count > 0 || probe->referenced_filter_count > 0;
    }

    state.session_active = false;
    state.started_at.reset();
    state.connection_started_at.reset();
    state.failure_reason = error;
    state.base_network.reset();
    state.session_baseline.reset();
    state.network_change_reason.reset();
    auto& enforcement = state.enforcement_state;
    enforcement.routes_applied = false;
    enforcement.wfp_enabled = wfp_enabled;
    enforcement.ipv6_route_applied = false;
    enforcement.ipv6_route_failure_reason.reset();
    enforcement.last_updated_at = now_text(*context.clock);
    enforcement.failure_reason = restore_error ? error + std::string(kErrorProxyRestoreFailed) + *restore_error : error;
    runtime_publication::publish_runtime_snapshot(state, RuntimeStatus::Error, false, error, *context.clock);

    if (marker) report_reconnect_failed(reconnect_failed_details(state, error, fingerprint, *marker), *context.clock);
    json::Value details = json::Value::object();
    details["activeNodeId"] = json::or_null(state.active_node_id);
    details["lastTransitionReason"] = json::or_null(state.last_transition_reason);
    details["routesApplied"] = false;
    details["runtimeStatus"] = stored(RuntimeStatus::Error);
    details["sessionActive"] = false;
    details["systemProxyRestoreError"] = json::or_null(restore_error);
    details["wfpEnabled"] = wfp_enabled;
    (void)trace::record_runtime_attempt("runtime-error", "error", error, details, *context.clock);
    (void)trace::finish_runtime_attempt("error", error, *context.clock);
    return runtime_publication::write_runtime_state_checked(state, *context.clock, *context.sleeper);
}

}  // namespace

void begin_background_reconnect(PersistedRuntimeState& state, const std::string& reason, const Clock& clock) {
    const RuntimeStatus previous_status = state.runtime_status;
    const bool previous_session = state.session_active;
    const bool kept =
        (previous_status == RuntimeStatus::Connected || previous_status == RuntimeStatus::Degraded) && previous_session;

    state.network_change_reason = reason;
    state.failure_reason.reset();
    state.enforcement_state.failure_reason.reset();
    if (kept) {
        runtime_publication::publish_runtime_snapshot(state, previous_status, true,
                                                      "background reconnect started: " + reason, clock);
    } else {
        runtime_publication::publish_runtime_snapshot(state, RuntimeStatus::Connecting, false,
                                                      "base network changed; reconnecting (" + reason + ")", clock);
    }

    if (!manual_diagnostics::is_manual_diagnostics_active()) return;
    json::Value details = json::Value::object();
    details["appliedIntentRevision"] = state.applied_intent_revision;
    details["intentRevision"] = state.intent_revision;
    details["nodeFingerprint"] = json::or_null(runtime_publication::refresh_active_node_context(state));
    details["previousRuntimeStatus"] = stored(previous_status);
    details["previousSessionActive"] = previous_session;
    details["reason"] = reason;
    details["runtimeStatus"] = stored(state.runtime_status);
    details["runtimeUiPhase"] = stored(runtime_publication::runtime_ui_phase_of(state));
    details["sessionActive"] = state.session_active;
    details["sessionPreservedDuringRecovery"] = kept;
    details["uiTransitionSurfaced"] = !kept;
    manual_diagnostics::emit_manual_diagnostic_event(
        "runtime.reconnect.started",
        kept ? "Background runtime reconnect started without surfacing a disconnect UI phase"
             : "Runtime reconnect started while no connected session could be preserved",
        details, false);
}

void mark_runtime_connected(PersistedRuntimeState& state, bool ipv6_route_applied,
                            const std::optional<std::string>& ipv6_route_failure_reason, const std::string& reason,
                            const Clock& clock) {
    state.actual_proxy_type = state.proxy_type;
    const std::optional<std::string> marker = state.network_change_reason;
    const std::optional<std::string> fingerprint = runtime_publication::refresh_active_node_context(state);
    const RuntimeStatus status = state.runtime_status;
    const bool preserved =
        state.session_active && (status == RuntimeStatus::Connected || status == RuntimeStatus::Degraded ||
                                 (status == RuntimeStatus::Connecting && marker.has_value()));
    const std::string now = now_text(clock);
    if (preserved) {
        if (!state.started_at) state.started_at = now;
        if (!state.connection_started_at) state.connection_started_at = state.started_at;
    } else {
        state.started_at = now;
        state.connection_started_at = now;
    }
    state.failure_reason.reset();
    state.network_change_reason.reset();
    auto& enforcement = state.enforcement_state;
    enforcement.routes_applied = true;
    enforcement.wfp_enabled = false;
    enforcement.ipv6_route_applied = ipv6_route_applied;
    enforcement.ipv6_route_failure_reason = ipv6_route_failure_reason;
    enforcement.last_updated_at = now;
    enforcement.failure_reason.reset();
    runtime_publication::publish_runtime_snapshot(state, RuntimeStatus::Connected, true, reason, clock);

    json::Value details = json::Value::object();
    details["activeNodeId"] = json::or_null(state.active_node_id);
    details["ipv6RouteApplied"] = ipv6_route_applied;
    details["ipv6RouteFailureReason"] = json::or_null(ipv6_route_failure_reason);
    details["nodeFingerprint"] = json::or_null(fingerprint);
    details["runtimeStatus"] = stored(RuntimeStatus::Connected);
    details["sessionActive"] = true;
    details["sessionTimestampsPreserved"] = preserved;
    auto timing = state.startup_timing ? state.startup_timing->to_value() : Result<json::Value>(json::Value(nullptr));
    details["startupTiming"] = timing ? std::move(timing).value() : json::Value(nullptr);
    (void)trace::record_runtime_attempt("runtime-connected", "ok", reason, details, clock);

    if (marker) {
        json::Value completed = json::Value::object();
        completed["appliedIntentRevision"] = state.applied_intent_revision;
        completed["intentRevision"] = state.intent_revision;
        completed["nodeFingerprint"] = json::or_null(fingerprint);
        completed["reason"] = *marker;
        completed["runtimeStatus"] = stored(RuntimeStatus::Connected);
        completed["runtimeUiPhase"] = stored(runtime_publication::runtime_ui_phase_of(state));
        completed["sessionActive"] = true;
        completed["sessionPreservedDuringRecovery"] = true;
        completed["sessionTimestampsPreserved"] = preserved;
        manual_diagnostics::emit_manual_diagnostic_event(
            "runtime.reconnect.completed",
            "Background runtime reconnect completed without surfacing a disconnect UI phase", completed, false);
        (void)trace::record_runtime_attempt("runtime-reconnect-completed", "ok",
                                            "background runtime reconnect completed", completed, clock);
    }
    (void)trace::finish_runtime_attempt("ok", std::nullopt, clock);
}

Result<void> cleanup_runtime_after_error(kernel_process::KernelProcessState& kernel, PersistedRuntimeState& state,
                                         const std::string& error, const ErrorCleanupContext& context) {
    const std::optional<std::string> marker = state.network_change_reason;
    const std::optional<std::string> fingerprint = runtime_publication::refresh_active_node_context(state);
    runtime_host_records::runtime_operation_label("runtime error cleanup");
    ipv6_egress::suppress_ipv6_egress_observation("cleanup_runtime_after_error", *context.clock);
    if (auto stopped = stop_kernel(kernel, context); !stopped) {
        return partial_cleanup(state, error, stopped.error(), marker, fingerprint, context);
    }
    return full_cleanup(state, error, marker, fingerprint, context);
}

std::string merge_cleanup_failure(const std::string& error, const Result<void>& cleanup) {
    if (cleanup || cleanup.error() == runtime_publication::kRuntimeIntentChanged) return error;
    return error + "; fatal cleanup failed: " + cleanup.error();
}

}  // namespace pyrrox::runtime_host
