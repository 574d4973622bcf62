// The short report a run returns instead of diagnosing when its target check
// fails: nothing captured, nothing of the runtime changed. Written whole as
// text into the report folder; a folder or a write that fails is an item of
// the report, and its `reportPath` then stays "" (a file that was not written
// is named nowhere).
#pragma once

#include <string_view>

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/run_options.h"
#include "services/diagnostics/one_click/short_report.h"
#include "services/diagnostics/one_click/target_check.h"
#include "services/diagnostics/runner/report_redaction.h"

namespace pyrrox::one_click {

// The full report's default text: one policy for both.
inline constexpr std::string_view kDefaultRedactionPolicy = diagnostic_runner::kDefaultRedactionPolicy;
inline constexpr std::string_view kDebugRedactionPolicy =
    "debug: node id, server host, IP and route evidence may be retained; tokens, credentials, device identifiers, "
    "UUIDs and proxy URLs remain redacted";

diagnostic_model::DiagnosticReport write_preflight_report(DiagnosticRedaction redaction, TargetCheckFailure failure,
                                                          const ShortReportFiles& files);

}  // namespace pyrrox::one_click
