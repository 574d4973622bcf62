/*
 * Builds the report for a run whose target check failed, then tries to save it as text. The
 * failure is turned into one set of normalised details used for both the upload payload and a
 * single Skipped section. Disk trouble is added to that section as a further item, so the caller
 * gets a report in every case handled here.
 */
#include "services/diagnostics/one_click/preflight_report.h"

#include <string>
#include <utility>

#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/diagnostics/report/report_file_cause.h"
#include "services/diagnostics/report/report_text.h"
#include "services/diagnostics/runner/report_files.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::one_click {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;

namespace {

// Beside the system's text, the cause and folder the run's answer names.
DiagnosticCheckResult failed_item(std::string_view name, std::string_view message, const Error& failure,
                                  const std::optional<platform::Path>& folder) {
    return DiagnosticCheckResult::make(std::string(name), DiagnosticStatus::Fail, std::string(message),
                                       diagnostic_report::unwritten_file_details(failure, folder));
}

}  // namespace

DiagnosticReport write_preflight_report(DiagnosticRedaction redaction, TargetCheckFailure failure,
                                        const ShortReportFiles& files) {
    // Debug redaction is the one value that selects the debug policy text; any other value gets
    // the default.
    DiagnosticReport report = begin_short_report(
        files, DiagnosticStatus::Skipped,
        redaction == DiagnosticRedaction::Debug ? kDebugRedactionPolicy : kDefaultRedactionPolicy);

    // The two false flags record that the run stopped before capture and before runtime changes.
    // The failure's message and details are moved out here, so failure must not be read for them
    // afterwards.
    const json::Value details = diagnostic_evidence::normalize_diagnostic_value(
        json::Value{{"status", "skipped"},
                    {"code", std::string(failure.code)},
                    {"message", std::move(failure.message)},
                    {"details", std::move(failure.details)},
                    {"captureStarted", false},
                    {"runtimeMutationStarted", false}},
        "", false);
    report.upload_ready_payload = json::Value{{"schemaVersion", 1}, {"diagnosticPreflight", details}};

    DiagnosticSection section;
    section.key = "diagnostic-preflight";
    section.title = "Diagnostic Preflight";
    section.status = DiagnosticStatus::Skipped;
    section.duration_ms = 0;
    section.items.push_back(DiagnosticCheckResult::make("target-node", DiagnosticStatus::Skipped,
                                                        "诊断目标校验未通过，已跳过抓包和运行态变更", details));
    report.sections.push_back(std::move(section));

    auto folder = files.report_directory();
    if (!folder) {
        // The section was pushed just above, so index 0 exists. With no folder resolved, the item
        // names the one from named_directory, and report_path is left as begin_short_report gave
        // it.
        report.sections[0].items.push_back(failed_item("preflight-report-directory", "诊断报告目录不可用", folder.failure(),
                                                       diagnostic_report::refused_folder(files.named_directory)));
        return report;
    }
    const platform::Path path = *folder / diagnostic_runner::report_text_file_name(report.report_id);
    // Set before rendering, so the report handed to the renderer already holds its own path. That
    // is why a failed write has to clear it again.
    report.report_path = utf8::decode_lossy(path.string());
    if (auto written = files.write_file(path, diagnostic_report::render_diagnostic_report_text(report)); !written) {
        // Named nowhere: the run's last event must not call a missing file a report.
        report.report_path.clear();
        // Added after rendering, so this item exists in the returned report alone. The section
        // keeps its Skipped status beside the Fail item.
        report.sections[0].items.push_back(
            failed_item("preflight-report-write", "诊断前置报告无法写入磁盘", written.failure(), *folder));
    }
    return report;
}

}  // namespace pyrrox::one_click
