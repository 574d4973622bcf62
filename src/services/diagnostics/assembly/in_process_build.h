// The report of a one-click run built in this process: the document's legacy
// member names folded, the runner input read, the diagnostic runner run (it
// writes its own files), and its report handed back through its value form.
#pragma once

#include <functional>
#include <string>

#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/runner/runner.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_assembly {

// The runner the build calls, told to say when its checks are all made;
// tests see the input it receives and make it fail or throw.
using ReportRunner = std::function<Result<diagnostic_model::DiagnosticReport>(
    diagnostic_model::RunnerInput, const diagnostic_runner::ChecksMade&)>;

// The standard runner on the system clock.
ReportRunner standard_report_runner();

// A failure is the reader's text ("missing field `appVersion`"), the runner's
// unchanged ("download directory unavailable"), or the value form's. An
// exception thrown by the runner passes through to the caller.
Result<diagnostic_model::DiagnosticReport> build_diagnostic_report_in_process(
    json::Value document, const ReportRunner& runner, const diagnostic_runner::ChecksMade& checks_made = nullptr);
Result<diagnostic_model::DiagnosticReport> build_diagnostic_report_in_process(json::Value document);

}  // namespace pyrrox::diagnostic_assembly
