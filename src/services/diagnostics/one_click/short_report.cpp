/*
 * Builds the common head of the short reports and turns a report without a file into the run's
 * failure. A finished report goes to unwritten_report_reason, which reads the cause from its
 * failed items; fail_unwritten_report then sends the closing progress and wraps the text of
 * unwritten_report_answer as the error. Nothing is kept between calls: clock, sleeper, folder and
 * write functions come in through ShortReportFiles.
 */
#include "services/diagnostics/one_click/short_report.h"

#include "foundation/build_info.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/report/report_file_cause.h"
#include "services/diagnostics/report/report_location.h"
#include "services/diagnostics/runner/report_files.h"

namespace pyrrox::one_click {

// The struct holds both as references, so clock and sleeper must outlive it.
ShortReportFiles standard_short_report_files(const Clock& clock, Sleeper& sleeper) {
    return ShortReportFiles{clock, sleeper, &diagnostic_report::diagnostic_report_directory,
                            &diagnostic_runner::write_report_file, &diagnostic_report::named_report_directory};
}

diagnostic_model::DiagnosticReport begin_short_report(const ShortReportFiles& files,
                                                      diagnostic_model::DiagnosticStatus status,
                                                      std::string_view redaction_policy) {
    diagnostic_model::DiagnosticReport report;
    // The stamp comes before the time below because it may sleep into the next second;
    // `generated_at` then lies after that wait.
    report.report_id = diagnostic_report::diagnostic_report_stamp(files.clock, files.sleeper);
    report.generated_at = timestamp::format_rfc3339_utc(files.clock.wall_now());
    report.app_version = std::string(build_info::kVersion);
    report.platform = std::string(build_info::kPlatform);
    report.summary_status = status;
    report.redaction_policy = std::string(redaction_policy);
    return report;
}

std::optional<UnwrittenReport> unwritten_report_reason(const diagnostic_model::DiagnosticReport& report) {
    // The path alone decides here: a report that names a file gives no reason even if some of its
    // items failed.
    if (!report.report_path.empty()) return std::nullopt;
    std::optional<UnwrittenReport> reason;
    // A missing or non-text member reads as empty, so an item with only `error` still gives a
    // reason.
    const auto text = [](const json::Value& details, const char* key) {
        const auto found = details.find(key);
        return found != details.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    for (const auto& section : report.sections) {
        for (const auto& item : section.items) {
            if (item.status != diagnostic_model::DiagnosticStatus::Fail || !item.details.is_object()) continue;
            if (!item.details.contains("error") || !item.details["error"].is_string()) continue;
            std::string cause = text(item.details, "cause");
            // Each match replaces the one before and the loops run to the end, so the last one
            // wins.
            reason = UnwrittenReport{text(item.details, "error"),
                                     cause.empty() ? std::string(diagnostic_report::kCauseOther) : std::move(cause),
                                     text(item.details, "folder")};
        }
    }
    if (reason) return reason;
    return UnwrittenReport{"no report file was written", std::string(diagnostic_report::kCauseOther), ""};
}

std::string unwritten_report_answer(const UnwrittenReport& unwritten) {
    // With cause c, folder /r and error "a;b" this ends in ":cause=c;folder=/r;error=a;b"; the
    // error comes last so that its own separators cut off no later field.
    return std::string(kReportNotWritten) + ":cause=" + unwritten.cause + ";folder=" + unwritten.folder +
           ";error=" + unwritten.error;
}

Error fail_unwritten_report(OneClickHost& host, const UnwrittenReport& unwritten) {
    emit_diagnostic_progress(host, "report", "生成诊断报告", "failed", 12, unwritten.error);
    emit_diagnostic_progress(host, "done", "诊断完成", "failed", kProgressTotal, unwritten.error);
    return fail(unwritten_report_answer(unwritten));
}

}  // namespace pyrrox::one_click
