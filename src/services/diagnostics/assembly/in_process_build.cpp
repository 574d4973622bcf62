#include "services/diagnostics/assembly/in_process_build.h"

#include <utility>

#include "services/diagnostics/model/legacy_keys.h"

namespace pyrrox::diagnostic_assembly {

using diagnostic_model::DiagnosticReport;

ReportRunner standard_report_runner() {
    return [](diagnostic_model::RunnerInput input, const diagnostic_runner::ChecksMade& checks_made) {
        return diagnostic_runner::run_diagnostic_runner(std::move(input), checks_made);
    };
}

Result<DiagnosticReport> build_diagnostic_report_in_process(json::Value document, const ReportRunner& runner,
                                                            const diagnostic_runner::ChecksMade& checks_made) {
    diagnostic_model::fold_legacy_runner_input_keys(document);
    auto input = diagnostic_model::RunnerInput::deserialize(std::move(document));
    if (!input) return input.failure();
    auto report = runner(std::move(input).value(), checks_made);
    if (!report) return report.failure();
    auto value = report->to_value();
    if (!value) return value.failure();
    return DiagnosticReport::from_value(*value);
}

Result<DiagnosticReport> build_diagnostic_report_in_process(json::Value document) {
    return build_diagnostic_report_in_process(std::move(document), standard_report_runner());
}

}  // namespace pyrrox::diagnostic_assembly
