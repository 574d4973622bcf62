/*
 * Ends a diagnostic run early when a cache clear asks for the network, keeping what was gathered
 * as a short Limited report. pass_handoff_checkpoint drives it: it tests the gate's cancel flag,
 * runs the revocation hook, finishes the capture, then hands the run's observations and the kernel
 * logs to write_cache_clear_handoff_report. That order matters, because the report takes the
 * observations as they stand when it is called. Failures to finish the capture or save the file
 * become evidence inside the result.
 */
#include "services/diagnostics/one_click/handoff.h"

#include <string>
#include <utility>

#include "services/cache_clear/progress/cache_clear_evidence.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/one_click/short_report.h"
#include "services/diagnostics/report/report_text.h"
#include "services/diagnostics/runner/report_files.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::one_click {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;

// The lock is a temporary that lasts until the flag has been copied out, so the caller does not
// hold the mutex. A request that arrives just after the read is seen at the next checkpoint.
bool is_cache_clear_handoff_requested() {
    return operation_gate::lock_diagnostics_operation_gate()->diagnostics_cancel_requested;
}

json::Value finish_run_live_capture(DiagnosticRunGuard& guard, std::string_view reason) {
    auto finished = guard.finish(reason);
    if (!finished) {
        // An empty optional means this call had no finish to report. startError tells a capture
        // that failed to start from one that was already finished, where it is null.
        return json::Value{{"captured", false}, {"active", false}, {"startError", json::or_null(guard.capture_start_error())}};
    }
    if (!*finished) return json::Value{{"captured", false}, {"active", false}, {"finishError", finished->error()}};
    return std::move(*finished).value();
}

namespace {

void append_persistence_failure(DiagnosticReport& report) {
    // Needs a first section to exist, so both callers push the handoff section before they touch
    // the folder.
    report.sections[0].items.push_back(DiagnosticCheckResult::make(
        "report-persistence", DiagnosticStatus::Limited, std::string(kHandoffPersistenceMessage),
        json::Value{{"persisted", false}}));
}

}  // namespace

DiagnosticReport write_cache_clear_handoff_report(std::string_view stage, json::Value observations,
                                                  json::Value kernel_logs, const ShortReportFiles& files) {
    DiagnosticReport report = begin_short_report(files, DiagnosticStatus::Limited, kHandoffRedactionPolicy);

    // Normalised once, so the upload payload and the section's item carry the same details.
    const json::Value details = diagnostic_evidence::normalize_diagnostic_value(
        json::Value{{"reason", "cancelled_by_cache_clear"},
                    {"stage", std::string(stage)},
                    {"networkRecoveryOwner", "cache-clear"},
                    {"observations", std::move(observations)},
                    {"cacheClear", cache_clear_progress::build_cache_clear_maintenance_evidence()},
                    {"kernelLogs", std::move(kernel_logs)}},
        "", false);
    report.upload_ready_payload = json::Value{{"schemaVersion", 1}, {"maintenanceHandoff", details}};

    DiagnosticSection section;
    section.key = "cache-clear-handoff";
    section.title = "Diagnostic maintenance handoff";
    section.status = DiagnosticStatus::Limited;
    section.duration_ms = 0;
    section.items.push_back(DiagnosticCheckResult::make("cancelled-by-cache-clear", DiagnosticStatus::Limited,
                                                        std::string(kHandoffMessage), details));
    report.sections.push_back(std::move(section));

    auto folder = files.report_directory();
    if (!folder) {
        append_persistence_failure(report);
        return report;
    }
    const platform::Path path = *folder / diagnostic_runner::report_text_file_name(report.report_id);
    // The text is rendered before this function sets report_path; write_preflight_report does it
    // the other way round.
    if (!files.write_file(path, diagnostic_report::render_diagnostic_report_text(report))) {
        append_persistence_failure(report);
        return report;
    }
    report.report_path = utf8::decode_lossy(path.string());
    return report;
}

std::optional<DiagnosticReport> pass_handoff_checkpoint(DiagnosticRunState& run, OneClickHost& host,
                                                        const ShortReportFiles& files, std::string_view stage) {
    if (!is_cache_clear_handoff_requested()) return std::nullopt;
    if (run.revoke_for_handoff) {
        // Stored before the report is written, so the copy of the observations passed to it
        // includes the revocation. A hook that returns no evidence adds no key.
        if (auto evidence = run.revoke_for_handoff()) run.observations["temporaryIntentRevocation"] = std::move(*evidence);
    }
    // Without a capture the value keeps the shape finish_run_live_capture gives, so readers of
    // kernelLogs find the same keys.
    json::Value kernel_logs = run.capture ? finish_run_live_capture(*run.capture, kHandoffFinishReason)
                                          : json::Value{{"captured", false}, {"active", false}, {"startError", nullptr}};
    auto report = write_cache_clear_handoff_report(stage, run.observations, std::move(kernel_logs), files);
    // Sent last because its message carries the report_path that the write has just settled.
    emit_diagnostic_progress(host, "done", "诊断完成", "warn", kProgressTotal,
                             std::string(kMsgCollectedResultsSaved) + report.report_path);
    return report;
}

}  // namespace pyrrox::one_click
