#include "services/diagnostics/one_click/closing_stretch.h"

#include <string>
#include <utility>

#include "foundation/build_info.h"
#include "foundation/timestamp.h"
#include "services/account/account_session/session_trace_section.h"
#include "services/cache_clear/progress/cache_clear_evidence.h"
#include "services/common/process_helper/launch_audit.h"
#include "services/diagnostics/assembly/diagnostic_budget.h"
#include "services/diagnostics/assembly/report_with_fallback.h"
#include "services/diagnostics/one_click/before_final_snapshots.h"
#include "services/diagnostics/one_click/collection_budget.h"
#include "services/diagnostics/one_click/diagnostic_timeline.h"
#include "services/diagnostics/one_click/handoff.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/one_click/runner_input_document.h"
#include "services/diagnostics/one_click/selection_invariant.h"
#include "services/diagnostics/one_click/short_report.h"
#include "services/diagnostics/one_click/snapshot_skips.h"
#include "services/diagnostics/one_click/state_waits.h"
#include "services/state/runtime_state_store/attempt_trace_report.h"

namespace pyrrox::one_click {

using diagnostic_model::DiagnosticReport;

ClosingServices standard_closing_services(OneClickHost& host) {
    return ClosingServices{
        [](const std::optional<platform::Path>& folder, std::chrono::nanoseconds deadline) {
            return security_posture::validate_security_posture_with_deadline(folder, deadline);
        },
        [] { return runtime_state_store::snapshot_runtime_attempt_trace(); },
        [] { return process_helper::snapshot_process_launch_audit(); },
        [] { return account_session::build_session_trace_section(); },
        [] { return cache_clear_progress::build_cache_clear_maintenance_evidence(); },
        [&host](json::Value document) {
            return diagnostic_assembly::build_diagnostic_report_with_fallback(
                [&host] { return host.resource_folder(); }, std::move(document),
                diagnostic_assembly::standard_assembly_services(host.clock(), host.sleeper()));
        },
    };
}

namespace {

std::string now_text(const Clock& clock) { return timestamp::format_rfc3339_utc(clock.wall_now()); }

TimelineFigures timeline_figures(const DiagnosticRunState& run, std::chrono::nanoseconds recovery) {
    TimelineFigures figures;
    figures.started = run.started;
    figures.started_at = run.started_at;
    figures.budget = run.budget;
    figures.recovery = recovery;
    figures.pre_connection_diagnostics_ms = run.pre_connection_diagnostics_ms;
    figures.connect_command_ms = run.connect_command_ms;
    figures.wait_for_connected_ms = run.wait_for_connected_ms;
    figures.wait_for_connected_trace = run.wait_for_connected_trace;
    figures.system_takeover_wait = run.system_takeover_wait;
    figures.disconnect_command_ms = run.disconnect_command_ms;
    figures.wait_for_off_ms = run.wait_for_off_ms;
    figures.wait_for_off_trace = run.wait_for_off_trace;
    return figures;
}

// What the closing stretch collected itself, beside the run's own evidence.
struct ClosingEvidence {
    FinalSnapshots final;
    json::Value residue_final;
    json::Value security_posture;
    std::optional<std::string> resource_dir;
    json::Value timeline;
    json::Value invariant;
    json::Value kernel_logs;
    json::Value attempt_trace;
    json::Value launch_audit;
};

// The 46 keys of the runner input and the four the reader leaves: the
// configuration summary and the kernel logs under their older names too, and
// the timed-out flag and stage after the timeline step.
json::Value assemble_runner_input(DiagnosticRunState& run, ClosingEvidence evidence, const ClosingServices& services,
                                  const Clock& clock) {
    AfterConnectSnapshots& after = run.after;
    BeforeSnapshots& before = run.before;
    json::Value document = json::Value::object();
    document["appVersion"] = std::string(build_info::kVersion);
    document["platform"] = std::string(build_info::kPlatform);
    document["generatedAt"] = now_text(clock);
    document["diagnosticStartedAt"] = run.started_at;
    document["resourceDir"] = json::or_null(evidence.resource_dir);
    document["options"] = options_echo_value(run.options);
    document["beforeRuntime"] = std::move(before.runtime);
    document["afterRuntime"] = std::move(run.after_runtime);
    document["finalRuntime"] = std::move(evidence.final.runtime);
    document["settings"] = std::move(evidence.final.settings);
    document["dnsDebugBefore"] = std::move(before.dns);
    document["dnsDebugAfter"] = std::move(after.dns_debug);
    document["proxyDiagnosticsBefore"] = std::move(before.proxy);
    document["proxyDiagnosticsAfter"] = std::move(after.proxy_diagnostics);
    document["trafficBefore"] = std::move(before.traffic);
    document["trafficAfter"] = run.traffic_after;
    document["trafficBeforeProbe"] = std::move(after.traffic);
    document["trafficAfterProbe"] = std::move(run.traffic_after);
    document["throughputProbe"] = std::move(run.throughput);
    document["nodeSelectionInvariant"] = std::move(evidence.invariant);
    document["systemSnapshotBefore"] = std::move(before.system);
    document["systemSnapshotAfter"] = std::move(run.system_after);
    document["systemSnapshotFinal"] = std::move(evidence.final.system);
    document["systemTakeoverWait"] = std::move(run.system_takeover_wait);
    document["residueSnapshotBefore"] = std::move(run.residue);
    document["residueSnapshotAfter"] = std::move(run.residue_after);
    document["residueSnapshotFinal"] = std::move(evidence.residue_final);
    document["singBoxConfigSummaryAfter"] = run.kernel_config;
    document["xrayConfigSummaryAfter"] = std::move(run.kernel_config);
    document["publicIpBefore"] = std::move(before.public_ip);
    document["publicIpAfterDirect"] = std::move(after.public_ip_direct);
    document["publicIpAfterLocalProxy"] = std::move(after.public_ip_local_proxy);
    document["publicIpFinal"] = std::move(evidence.final.public_ip);
    document["publicIpv6Before"] = std::move(before.public_ipv6);
    document["publicIpv6AfterDirect"] = std::move(after.public_ipv6);
    document["publicIpv6Final"] = std::move(evidence.final.public_ipv6);
    document["diagnosticTimeline"] = std::move(evidence.timeline);
    document["singBoxDiagnosticLogs"] = evidence.kernel_logs;
    document["xrayDiagnosticLogs"] = std::move(evidence.kernel_logs);
    document["mediaAbTest"] = std::move(run.media);
    document["runtimeAttemptTrace"] = std::move(evidence.attempt_trace);
    document["securityPosture"] = std::move(evidence.security_posture);
    document["sessionDiagnostics"] = services.session_trace();
    document["cacheClear"] = services.cache_clear();
    document["processLaunchAudit"] = std::move(evidence.launch_audit);
    document["temporaryConnectionUsed"] = run.temporary_connection_used;
    document["connectionAttemptResult"] = std::move(run.connection);
    document["recoveryResult"] = std::move(run.network_recovery);
    document["timedOut"] = run.budget_exhausted;
    document["timedOutStage"] = json::or_null(run.timed_out_stage);
    return document;
}

}  // namespace

Result<DiagnosticReport> run_closing_stretch(DiagnosticRunState& run, OneClickHost& host, const RunPhaseServices& phase) {
    const Clock& clock = host.clock();
    const ClosingServices& services = phase.closing;
    const std::chrono::nanoseconds recovery =
        run.temporary_connection_used && clock.steady_now() > run.recovery_started
            ? std::chrono::nanoseconds{clock.steady_now() - run.recovery_started}
            : std::chrono::nanoseconds{0};
    auto remaining = [&] { return diagnostic_assembly::remaining_diagnostic_budget(run.started, run.budget, recovery, clock); };

    emit_diagnostic_progress(host, "final-snapshot", "采集恢复后状态", "running", 11, std::nullopt);
    ClosingEvidence evidence;
    evidence.final = collect_final_snapshots(phase.collectors, remaining(), ipv6_probe_wanted(run.baseline), run.baseline);
    evidence.residue_final = phase.system_snapshot("final", run.resource_folder, evidence.final.system);
    if (auto deadline = security_posture_deadline(remaining())) {
        evidence.security_posture =
            build_security_posture_evidence(services.validate_posture(run.resource_folder, *deadline), now_text(clock));
    } else {
        evidence.security_posture = build_skipped_security_posture(now_text(clock));
    }
    evidence.resource_dir = optional_path_to_text(run.resource_folder);

    evidence.timeline =
        run_timeline_step(timeline_figures(run, recovery), TimedOutMark{run.budget_exhausted, run.timed_out_stage}, clock);
    const auto loaded = load_runtime_state_with(phase.waits);
    evidence.invariant = build_node_selection_invariant(SelectionInvariantInputs{
        run.baseline, loaded, run.before.runtime, run.after_runtime, evidence.final.runtime, run.restoration,
        run.temporary_connection_used, run.owned_intent_revision});
    evidence.kernel_logs = run.capture ? finish_run_live_capture(*run.capture, kReportFinishReason)
                                       : json::Value{{"captured", false}, {"active", false}, {"startError", nullptr}};
    evidence.attempt_trace = attempt_trace_evidence(services.attempt_trace());
    evidence.launch_audit = services.launch_audit();

    json::Value document = assemble_runner_input(run, std::move(evidence), services, clock);
    emit_diagnostic_progress(host, "report", "生成诊断报告", "running", 12, std::nullopt);
    const auto render_started = clock.steady_now();
    DiagnosticReport report = services.build_report(std::move(document));
    const std::uint64_t render_ms = whole_ms_since(clock, render_started);
    const std::uint64_t total_ms = whole_ms_since(clock, run.started);

    // The report step ends as the report did: the full report written, only
    // the fallback written (the reason the full one was not), or no file at
    // all, which fails the run.
    if (auto unwritten = unwritten_report_reason(report)) {
        return fail_unwritten_report(host, *unwritten);
    }
    if (auto fallback = diagnostic_assembly::fallback_report_reason(report)) {
        emit_diagnostic_progress(host, "report", "生成诊断报告", "warn", 12, *fallback);
    } else {
        emit_diagnostic_progress(host, "report", "生成诊断报告", "done", 12, std::nullopt);
    }
    const bool timed_out = run.budget_exhausted;
    emit_diagnostic_progress(host, "done", timed_out ? "诊断超时完成" : "诊断完成", timed_out ? "warn" : "done",
                             kProgressTotal,
                             std::string(kMsgReportWrittenAt) + report.report_path + "；renderMs=" +
                                 std::to_string(render_ms) + " totalMs=" + std::to_string(total_ms) +
                                 " timedOut=" + (timed_out ? "true" : "false"));
    return report;
}

}  // namespace pyrrox::one_click
