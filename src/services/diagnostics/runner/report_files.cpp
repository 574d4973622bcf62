/*
 * Names the two files of a report, turns a finished report into JSON lines, and passes writing and
 * removal on to the file helpers. Both names are built from the same report id, which is what ties
 * the pair together.
 */
#include "services/diagnostics/runner/report_files.h"

#include <utility>

#include "foundation/json/writer.h"
#include "foundation/new_file.h"

namespace pyrrox::diagnostic_runner {

namespace {

constexpr std::string_view kFilePrefix = "pyrrox-diagnostics-";
constexpr int kReportSchemaVersion = 2;

}  // namespace

std::string report_text_file_name(std::string_view report_id) {
    return std::string(kFilePrefix) + std::string(report_id) + ".txt";
}

std::string report_lines_file_name(std::string_view report_id) {
    return std::string(kFilePrefix) + std::string(report_id) + ".jsonl";
}

Result<std::string> report_lines(const diagnostic_model::DiagnosticReport& report) {
    json::Value context = json::Value::object();
    context["appVersion"] = report.app_version;
    context["generatedAt"] = report.generated_at;
    context["platform"] = report.platform;
    context["redaction"] = report.redaction_policy;
    context["reportId"] = report.report_id;
    context["schemaVersion"] = kReportSchemaVersion;
    context["type"] = "context";

    // This conversion can fail, and it is checked before any text is put together, so the caller
    // gets both lines or none.
    auto whole = report.to_value();
    if (!whole) return whole.failure();
    json::Value line = json::Value::object();
    line["report"] = std::move(whole).value();
    line["schemaVersion"] = kReportSchemaVersion;
    line["type"] = "report";

    std::string lines = json::to_compact(context);
    lines += '\n';
    lines += json::to_compact(line);
    lines += '\n';
    return lines;
}

Result<void> write_report_file(const platform::Path& path, std::string_view bytes) {
    return write_new_file(path, bytes);
}

// The result is dropped, so a caller that is already returning an earlier error, as the runner
// does, keeps that error.
void remove_report_file(const platform::Path& path) { (void)platform::remove_file(path); }

}  // namespace pyrrox::diagnostic_runner
