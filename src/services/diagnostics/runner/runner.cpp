#include "services/diagnostics/runner/runner.h"

#include <utility>

#include "foundation/timestamp.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/diagnostics/report/report_file_cause.h"
#include "services/diagnostics/report/report_location.h"
#include "services/diagnostics/report/report_text.h"
#include "services/diagnostics/report/self_check.h"
#include "services/diagnostics/runner/report_files.h"
#include "services/diagnostics/runner/report_redaction.h"
#include "services/diagnostics/runner/run_stop.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::diagnostic_runner {

using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::RunnerInput;

namespace {

constexpr int kUploadSchemaVersion = 1;
constexpr std::string_view kReportWithheld =
    "diagnostic report withheld: its redaction self-check found sensitive-looking material";

// The whole input as the upload payload, always in the default mode: what
// may leave the machine is never debug-redacted. The input's values move into
// its value form, so the normaliser's result is the one copy made of them.
json::Value upload_payload(RunnerInput&& input, const diagnostic_redaction::NodeIdentity& identity) {
    const json::Value whole = std::move(input).into_value();
    json::Value payload = json::Value::object();
    payload["input"] = diagnostic_evidence::normalize_diagnostic_value(whole, "", false);
    diagnostic_redaction::redact_node_identities_in(payload["input"], identity, false);
    payload["schemaVersion"] = kUploadSchemaVersion;
    return payload;
}

}  // namespace

RunnerServices standard_runner_services(const Clock& clock, Sleeper& sleeper,
                                        diagnostic_sections::SectionNetwork network) {
    return RunnerServices{clock, sleeper, runner_section_table(clock, std::move(network)),
                          &diagnostic_report::diagnostic_report_directory,
                          &write_report_file, &remove_report_file};
}

Result<DiagnosticReport> run_diagnostic_runner(RunnerInput input, const RunnerServices& services,
                                               const ChecksMade& checks_made) {
    DiagnosticReport report;
    report.report_id = diagnostic_report::diagnostic_report_stamp(services.clock, services.sleeper);

    std::vector<DiagnosticSection> sections;
    sections.reserve(kRunnerSectionCount);
    for (const RunnerSection& entry : services.sections) sections.push_back(entry.build(input));
    apply_run_stop(sections, input, services.clock);

    const bool debug = is_debug_redaction(input.options);
    const diagnostic_redaction::NodeIdentity identity = run_node_identity(input);
    report.sections = redacted_sections(std::move(sections), debug, identity);
    report.summary_status = diagnostic_model::roll_up_sections(report.sections);
    if (checks_made) checks_made(report.sections, report.summary_status);

    // The header texts come from the input: they pass the same redaction as
    // every item, so a link or a secret in them never reaches a file.
    const auto header_text = [&](const std::string& text, std::string_view key) {
        return diagnostic_redaction::redact_node_identities(
            diagnostic_redaction::redact_diagnostic_value(text, key, debug), identity, debug);
    };
    report.app_version = header_text(input.app_version, "appVersion");
    report.platform = header_text(input.platform, "platform");
    report.upload_ready_payload = upload_payload(std::move(input), identity);
    report.generated_at = timestamp::format_rfc3339_utc(services.clock.wall_now());
    report.report_path.clear();
    report.redaction_policy = std::string(redaction_policy(debug));

    DiagnosticSection self_check = diagnostic_report::finalize_diagnostic_report(report, services.clock, identity, debug);
    // What the redaction missed never lands in a file: the caller writes its
    // fallback report instead.
    if (self_check.status == diagnostic_model::DiagnosticStatus::Fail) {
        return fail(diagnostic_report::kReportWithheld, std::string(kReportWithheld));
    }
    report.sections.insert(report.sections.begin(), std::move(self_check));
    report.summary_status = diagnostic_model::roll_up_sections(report.sections);

    auto folder = services.report_directory();
    if (!folder) return folder.failure();
    const platform::Path text_path = *folder / report_text_file_name(report.report_id);
    const std::string text = diagnostic_report::render_diagnostic_report_with_tcp_evidence(report);
    if (auto written = services.write_file(text_path, text); !written) return written.failure();
    report.report_path = text_path.string();

    // The two files are one report: without its second file the first goes too.
    const auto without_text = [&](Error failure) {
        if (services.remove_file) services.remove_file(text_path);
        return failure;
    };
    folder = services.report_directory();
    if (!folder) return without_text(folder.failure());
    auto lines = report_lines(report);
    if (!lines) return without_text(lines.failure());
    if (auto written = services.write_file(*folder / report_lines_file_name(report.report_id), *lines); !written) {
        return without_text(written.failure());
    }
    return report;
}

Result<DiagnosticReport> run_diagnostic_runner(RunnerInput input, const ChecksMade& checks_made) {
    return run_diagnostic_runner(std::move(input), standard_runner_services(), checks_made);
}

}  // namespace pyrrox::diagnostic_runner
