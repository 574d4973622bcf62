#include "services/diagnostics/one_click/connect_phase.h"

#include <chrono>
#include <string>
#include <utility>

#include "foundation/json/enumeration.h"
#include "services/diagnostics/assembly/diagnostic_budget.h"
#include "services/diagnostics/assembly/system_snapshot.h"
#include "services/diagnostics/config_summary/kernel_config_summary.h"
#include "services/diagnostics/one_click/before_final_snapshots.h"
#include "services/diagnostics/one_click/collection_budget.h"
#include "services/diagnostics/one_click/handoff.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/one_click/temporary_connection.h"

namespace pyrrox::one_click {

using diagnostic_model::DiagnosticReport;
using runtime_state::RuntimeStatus;

RunPhaseServices standard_run_phase_services(OneClickHost& host) {
    RunPhaseServices phase;
    phase.collectors = live_phase_collectors(host.shared_state(), host.process_state(),
                                             [&host] { return host.settings_snapshot(); });
    phase.system_snapshot = [](const std::string& label, const std::optional<platform::Path>& resource_folder,
                               const json::Value& system) {
        return diagnostic_assembly::collect_diagnostic_system_snapshot(label, resource_folder, system);
    };
    phase.stage = [](const DiagnosticBaseline& baseline, const std::optional<runtime_state::ProxyNode>& node) {
        return stage_diagnostic_temporary_connection(baseline, node);
    };
    phase.waits.handoff_requested = is_cache_clear_handoff_requested;
    phase.kernel_config = [] { return diagnostic_config_summary::summarize_kernel_config(); };
    phase.probes = standard_run_probes();
    phase.closing = standard_closing_services(host);
    return phase;
}

std::optional<IntentRevocation> give_back_temporary_intent(DiagnosticRunState& run,
                                                           const RevocationSources& revocation) {
    if (!run.owned_intent_revision || run.temporary_intent_restored) return std::nullopt;
    auto outcome = revoke_temporary_connection_intent(run.baseline, *run.owned_intent_revision, revocation);
    run.temporary_intent_restored = outcome.restored_revision.has_value();
    return outcome;
}

namespace {

json::Value preflight_observation(const DiagnosticRunState& run) {
    const BeforeSnapshots& before = run.before;
    return json::Value{{"runtime", before.runtime}, {"system", before.system},   {"publicIp", before.public_ip},
                       {"publicIpv6", before.public_ipv6}, {"traffic", before.traffic}, {"dns", before.dns},
                       {"proxy", before.proxy},     {"residue", run.residue}};
}

// The reason the runtime is left as it was, the first that applies.
const char* unchanged_reason(const DiagnosticRunState& run) {
    if (!run.options.allow_temporary_connection) return "temporary-connection-disabled";
    if (run.baseline.desired_running) return "baseline-connection-transition-in-progress";
    return "baseline-runtime-not-off";
}

// Branch 1: stage, start the host, follow a still-owned rewrite, wait until
// connected. The handoff report when the checkpoint "intent-staged" hands off.
std::optional<DiagnosticReport> connect_temporarily(DiagnosticRunState& run, OneClickHost& host,
                                                    const RunPhaseServices& phase, const ShortReportFiles& files) {
    const Clock& clock = host.clock();
    emit_diagnostic_progress(host, "connect", "连接或复用当前节点", "running", 4, std::string(kMsgStartingTakeover));
    const auto t0 = clock.steady_now();
    auto staged = phase.stage(run.baseline, run.current_node);
    if (!staged) {
        run.connect_command_ms = whole_ms_since(clock, t0);
        emit_diagnostic_progress(host, "connect", "连接或复用当前节点", "failed", 4, staged.error());
        run.connection = json::Value{{"status", "failed"}, {"error", staged.error()}};
        return std::nullopt;
    }
    const std::uint64_t staged_revision = *staged;
    run.temporary_connection_used = true;
    run.owned_intent_revision = staged_revision;
    run.revoke_for_handoff = [&run, revocation = phase.revocation]() -> std::optional<json::Value> {
        auto outcome = give_back_temporary_intent(run, revocation);
        if (!outcome) return std::nullopt;
        return std::move(outcome->evidence);
    };
    run.observations["intent-staged"] = json::Value{{"ownedRevision", staged_revision}};
    if (auto handoff = pass_handoff_checkpoint(run, host, files, "intent-staged")) return handoff;

    json::Value host_start_error = nullptr;
    if (auto started = host.ensure_runtime_host_running(); !started) host_start_error = started.error();
    (void)host.refresh_runtime_view();
    if (auto state = load_runtime_state_with(phase.waits); state && is_diagnostic_intent_with_newer_settings(*state, run.baseline)) {
        run.owned_intent_revision = state->intent_revision;
    }
    run.connect_command_ms = whole_ms_since(clock, t0);

    emit_diagnostic_progress(host, "wait-connected", "等待连接状态稳定", "running", 5, std::nullopt);
    const auto t1 = clock.steady_now();
    // The owned revision: a still-owned rewrite is the run's own connection, not a change to give way to.
    auto waited = wait_for_diagnostic_connected(
        diagnostic_assembly::remaining_diagnostic_budget(run.started, run.budget, {}, clock), *run.owned_intent_revision,
        phase.waits);
    run.wait_for_connected_ms = whole_ms_since(clock, t1);
    run.wait_for_connected_trace = waited.trace;
    if (waited.failed) {
        const std::string message = wait_failure_message(waited.trace, kStateWaitTimedOut);
        emit_diagnostic_progress(host, "wait-connected", "等待连接状态稳定", "failed", 5, message);
        run.connection = json::Value{{"status", "failed"},
                                     {"error", message},
                                     {"diagnosticOwnedIntentRevision", staged_revision},
                                     {"hostStartError", host_start_error},
                                     {"trace", std::move(waited.trace)}};
        return std::nullopt;
    }
    run.connection = json::Value{{"status", "connected"},
                                 {"diagnosticOwnedIntentRevision", staged_revision},
                                 {"hostStartError", host_start_error}};
    emit_diagnostic_progress(host, "wait-connected", "等待连接状态稳定", "done", 5, std::string(kMsgRuntimeTakenOver));
    return std::nullopt;
}

}  // namespace

std::optional<DiagnosticReport> run_before_and_connect_phases(DiagnosticRunState& run, OneClickHost& host,
                                                              const RunPhaseServices& phase,
                                                              const ShortReportFiles& files) {
    const Clock& clock = host.clock();
    const DiagnosticBaseline& baseline = run.baseline;
    run.budget = diagnostic_budget_seconds(run.options.timeout_seconds);
    run.budget_exhausted = false;
    run.timed_out_stage.reset();
    run.temporary_connection_used = false;
    run.temporary_connection_eligible = run.options.allow_temporary_connection && !baseline.session_active &&
                                        !baseline.desired_running && baseline.runtime_status == RuntimeStatus::Off;

    emit_diagnostic_progress(host, "preflight", "采集诊断前状态", "running", 2, std::nullopt);
    run.resource_folder = host.resource_folder();
    emit_diagnostic_progress(host, "public-ip-before", "检测诊断前出口 IP", "running", 3, std::nullopt);
    run.before = collect_before_snapshots(phase.collectors, run.started, run.budget, baseline);
    run.residue = phase.system_snapshot("before", run.resource_folder, run.before.system);
    run.connection = json::Value{{"status", "skipped"}};
    run.connect_command_ms.reset();
    run.wait_for_connected_ms.reset();
    run.wait_for_connected_trace = nullptr;
    run.pre_connection_diagnostics_ms = whole_ms_since(clock, run.started);
    run.observations["preflight"] = preflight_observation(run);
    if (auto handoff = pass_handoff_checkpoint(run, host, files, "preflight")) return handoff;

    if (collection_budget_exhausted(run.started, run.budget, clock)) {
        run.budget_exhausted = true;
        run.timed_out_stage = "preflight";
        const auto budget_ms = std::chrono::duration_cast<std::chrono::milliseconds>(run.budget).count();
        emit_diagnostic_progress(host, kDeadlineStep, kDeadlineFinalizeEarly, "warn", 11,
                                 std::string(kMsgBudget) + std::to_string(budget_ms));
    }

    if (run.temporary_connection_eligible && !run.budget_exhausted) {
        if (auto handoff = connect_temporarily(run, host, phase, files)) return handoff;
    } else if (baseline.session_active) {
        emit_diagnostic_progress(host, "connect", "连接或复用当前节点", "done", 4, std::string(kMsgKeptExistingSession));
        run.connection = json::Value{{"status", "reused-existing-session"}};
    } else if (!run.budget_exhausted) {
        const std::string reason = unchanged_reason(run);
        emit_diagnostic_progress(host, "connect", "连接或复用当前节点", "done", 4, std::string(kMsgRuntimeUnchanged) + reason);
        run.connection = json::Value{{"status", "skipped"},
                                     {"reason", reason},
                                     {"baselineRuntimeStatus", json::enum_name(baseline.runtime_status)},
                                     {"baselineDesiredRunning", baseline.desired_running},
                                     {"baselineSessionActive", baseline.session_active}};
    }

    run.observations["connection"] = run.connection;
    return pass_handoff_checkpoint(run, host, files, "connection");
}

}  // namespace pyrrox::one_click
