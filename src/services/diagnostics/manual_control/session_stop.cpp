/*
 * Stops a manual diagnostic session in a fixed order and hands its evidence to the session finish.
 * The worker claims the operation gate's manual flag, refreshes the session state, finalises the
 * routing capture, then gathers summaries through the callables of `StopServices`, where later
 * ones take the results of earlier ones. A failed routing capture or kernel log finish returns
 * early with the gate flag still set, so that a further stop can run. The flag is cleared when the
 * refresh shows no active session or when the finish returns an inactive state. The standard
 * services bind the callables to the running process.
 */
#include "services/diagnostics/manual_control/session_stop.h"

#include <utility>

#include "services/account/account_session/session_trace_section.h"
#include "services/cache_clear/progress/cache_clear_evidence.h"
#include "services/diagnostics/assembly/system_snapshot.h"
#include "services/diagnostics/config_summary/kernel_config_summary.h"
#include "services/diagnostics/kernel_capture/capture_start_finish.h"
#include "services/diagnostics/log_evidence/media_summary.h"
#include "services/diagnostics/log_evidence/traffic_target_dns.h"
#include "services/diagnostics/manual_control/capture_finalization.h"
#include "services/diagnostics/manual_control/runtime_context.h"
#include "services/diagnostics/manual_control/stop_evidence.h"
#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/kernel/resource_folder/resource_folder.h"
#include "services/network/windows_native/native_snapshot.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/session_finish.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "services/state/runtime_state_store/attempt_trace_report.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

namespace md = manual_diagnostics;
namespace store = manual_diagnostics::store;

// The guard is a temporary, so the gate is held for this one assignment and is free again before
// the caller goes on.
void release_stop_gate_flag() { operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running = false; }

// The check and the flag share one guard, so a one-click run cannot become active between them. A
// flag that is already set is no obstacle: a retry after a failed stop passes here and sets it
// again.
Result<void> claim_stop_gate() {
    auto gate = operation_gate::lock_diagnostics_operation_gate();
    // A cache clear always allows diagnostics, so a restart never refuses here.
    if (gate->diagnostics_run_active) return fail(std::string(kStopOneClickRunning));
    gate->manual_diagnostics_running = true;
    return success();
}

// Fixed details for the event of a routing capture that could not be finalised, the same whatever
// the cause was.
json::Value finalize_pending_details_of_stop() {
    json::Value o = json::Value::object();
    o["observationLimited"] = true;
    o["limitedReason"] = "live_capture_finalize_pending";
    return o;
}

// Serves two places: as the `traffic` summary when the snapshot fails, and as the event details
// when the kernel log capture cannot be finished.
json::Value stop_error_details(const std::string& text) {
    json::Value o = json::Value::object();
    o["error"] = text;
    return o;
}

}  // namespace

// Stands in when the attempt trace cannot be read, so `runtimeAttemptTrace` is still an object
// with an empty `attempts` array and the stop goes on.
json::Value attempt_trace_placeholder() {
    json::Value o = json::Value::object();
    o["historyCount"] = 0;
    o["historyTruncated"] = false;
    o["historySource"] = "runtime-attempt-trace.jsonl";
    o["attempts"] = json::Value::array();
    return o;
}

// The lambdas and the reference members keep `shared`, `kernel`, `clock` and `sleeper` by
// reference, so all four must outlive the returned services. The initialisers are positional and
// must follow the field order of `StopServices`; neighbours such as `session_trace` and
// `cache_clear_evidence` have the same type, so swapping them would still compile.
StopServices standard_stop_services(runtime_state::SharedState& shared, kernel_process::KernelProcessState& kernel,
                                    Clock& clock, Sleeper& sleeper) {
    return StopServices{
        clock,
        sleeper,
        live_capture_registry(),
        [&sleeper] { return store::refresh_manual_diagnostics_state(sleeper); },
        [&shared, &kernel, &clock, &sleeper] {
            return runtime_snapshot::build_runtime_snapshot_json(shared, kernel, std::string(kStopLabel), clock,
                                                                 sleeper);
        },
        [&clock, &sleeper](const json::Value& live) {
            auto selection = select_stop_runtime_context(live, clock, sleeper);
            return std::pair(std::move(selection.context), std::move(selection.fallback));
        },
        [&clock] { return windows_native::capture_native_system_snapshot(std::string(kStopLabel), {}, clock); },
        []() -> std::optional<platform::Path> {
            auto folder = resource_folder::resolve_resource_binaries_dir(std::nullopt);
            // An unresolved folder becomes an empty optional rather than a failure, and the
            // residue snapshot is still taken with it.
            if (!folder) return std::nullopt;
            return std::move(folder).value();
        },
        [](const std::optional<platform::Path>& resource_dir, const json::Value& native) {
            return diagnostic_assembly::collect_diagnostic_system_snapshot(std::string(kStopLabel), resource_dir,
                                                                           native);
        },
        [] { return diagnostic_config_summary::summarize_kernel_config(); },
        []() -> Result<json::Value> {
            auto snapshot = traffic_stats::read_traffic_snapshot();
            // A failed read stays a failure, which the worker turns into an `error` object. A
            // snapshot that was read but throws while being converted counts as success with null,
            // so the two cases stay distinct in the summaries.
            if (!snapshot) return snapshot.failure();
            try {
                return snapshot->to_value();
            } catch (const std::exception&) {
                return json::Value(nullptr);
            }
        },
        [](std::string_view reason) {
            return diagnostic_kernel_capture::finish_kernel_diagnostic_capture_setting_damaged_aside(reason);
        },
        [](const json::Value& report) { return diagnostic_log_evidence::summarize_media_evidence(report); },
        [] { return runtime_state_store::snapshot_runtime_attempt_trace(); },
        [&clock, &sleeper](const json::Value& context, const json::Value& report, const json::Value& fallback) {
            return complete_stop_traffic_target_dns_summary(
                diagnostic_log_evidence::summarize_traffic_target_dns(context, report), fallback, clock, sleeper);
        },
        [] { return account_session::build_session_trace_section(); },
        [] { return cache_clear_progress::build_cache_clear_maintenance_evidence(); },
        [&clock, &sleeper](std::string_view report_id, json::Value summaries) {
            // Built anew for each finish and copied into the hook below; the copy still refers to
            // the same clock and sleeper.
            const StopEvidenceServices evidence = standard_stop_evidence_services(clock, sleeper);
            return store::finish_manual_diagnostic_session(
                report_id, std::move(summaries),
                store::FinishServices{clock, sleeper,
                                      [evidence](std::string_view id, const md::ManualDiagnosticsState& state,
                                                 json::Value& summaries) {
                                          // Runs inside the session finish and can add two more
                                          // members, taking the worker's 15 summaries to 17.
                                          attach_stop_observation_evidence(id, state, summaries, evidence);
                                      }});
        },
    };
}

// Expects services whose references are still alive, and blocks while captures are finalised and
// evidence is gathered. Evidence that cannot be had is mostly replaced by a substitute value; the
// gate, the two captures and the session finish are what can make the result a failure.
Result<md::ManualDiagnosticsState> stop_manual_diagnostics_worker(const StopServices& services) {
    if (auto gate = claim_stop_gate(); !gate) return gate.failure();
    md::ManualDiagnosticsState state = services.refresh_state();
    // Both tests are needed, since the report id is dereferenced below. With no session to stop,
    // the flag just claimed has to be given back, or it would stay set with nothing running.
    if (!state.active || !state.report_id) {
        release_stop_gate_flag();
        return state;
    }
    const std::string report_id = *state.report_id;

    // Comes before any evidence is gathered, so a failure here leaves the kernel log capture
    // untouched and a retry starts from the same point.
    auto live_capture = finalize_manual_routing_capture(report_id, services.registry, services.clock, services.sleeper);
    if (!live_capture) {
        // The capture's own code stays out of the session.
        (void)md::record_manual_routing_live_event(
            report_id, "", "manual.routing.finishFailed",
            "Read-only program routing observation could not be finalized; retry stopping manual diagnostics",
            finalize_pending_details_of_stop());
        // The gate flag stays set because the session is still active; `claim_stop_gate` does not
        // refuse on that flag, so the retry gets through.
        return fail(std::string(kLiveCaptureFinalizePending));
    }

    json::Value runtime = services.runtime_snapshot();
    // The context is chosen from the snapshot just taken, and both parts of the pair are needed
    // again for the DNS summary.
    auto [context, fallback] = services.select_runtime_context(runtime);
    json::Value native = services.native_snapshot();
    json::Value residue = services.residue_snapshot(services.resource_dir(), native);
    json::Value config_summary = services.kernel_config_summary();
    json::Value traffic;
    if (auto snapshot = services.traffic_snapshot()) {
        traffic = std::move(snapshot).value();
    } else {
        traffic = stop_error_details(snapshot.failure().message);
    }
    // Ended after the runtime, native, residue, config and traffic evidence has been read. The
    // media and DNS summaries are built from the report it returns, so they have to follow it.
    auto kernel_logs = services.finish_capture(kStopCaptureReason);
    if (!kernel_logs) {
        store::record_manual_diagnostic_event(
            "kernel.diagnosticLogs.finishFailed",
            "Kernel diagnostic logging could not be finalized; manual diagnostics remain active for retry",
            stop_error_details(kernel_logs.failure().message), services.clock, services.sleeper);
        // As with the routing capture, the flag is kept for a retry, which then goes through all
        // the steps again from the gate on.
        return fail(std::string(kKernelLogsFinishFailed));
    }
    json::Value media = services.media_summary(*kernel_logs);
    auto trace = services.attempt_trace();
    json::Value attempt_trace = trace ? std::move(trace).value() : attempt_trace_placeholder();
    json::Value dns = services.traffic_target_dns(context, *kernel_logs, fallback);

    // Values are moved in from here on, so whatever reads `runtime`, `native`, `context` or
    // `fallback` must run above this line.
    json::Value summaries = json::Value::object();
    summaries["runtime"] = std::move(runtime);
    summaries["runtimeContextFallback"] = std::move(fallback);
    summaries["systemSnapshot"] = std::move(native);
    summaries["residueSnapshot"] = std::move(residue);
    // The same config summary goes under two keys: copied here and moved at `xrayConfigSummary`.
    // Reversing the two would store a moved-from value here; the two diagnostic log members below
    // follow the same rule.
    summaries["singBoxConfigSummary"] = config_summary;
    summaries["sessionDiagnostics"] = services.session_trace();
    summaries["cacheClear"] = services.cache_clear_evidence();
    summaries["xrayConfigSummary"] = std::move(config_summary);
    summaries["traffic"] = std::move(traffic);
    summaries["singBoxDiagnosticLogs"] = *kernel_logs;
    summaries["xrayDiagnosticLogs"] = std::move(kernel_logs).value();
    summaries["liveCapture"] = std::move(live_capture).value();
    summaries["mediaSummary"] = std::move(media);
    summaries["runtimeAttemptTrace"] = std::move(attempt_trace);
    summaries["trafficTargetDnsSummary"] = std::move(dns);

    auto finished = services.finish_session(report_id, std::move(summaries));
    // Cleared on proof that the session has ended. If the finish fails or returns a state that is
    // still active, the flag stays set along with the session.
    if (finished && !finished->active) release_stop_gate_flag();
    return finished;
}

}  // namespace pyrrox::diagnostic_manual_control
