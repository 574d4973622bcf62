// The plain-text forms of a diagnostic report, as users and support read them.
// Pure: they read the report and return new text; they never fail and never
// show `reportPath` or `uploadReadyPayload`.
#pragma once

#include <string>

#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_report {

// The short form: the header, then every section with its items and their
// details as they are. For the reports written without the runner (a refused
// run, the hand-over to a cache clear, the fallback report).
std::string render_diagnostic_report_text(const diagnostic_model::DiagnosticReport& report);

// The full form the runner writes: the header with "Schema Version: 2", the
// "TCP-Only / M7 Evidence" block (from the first section keyed
// "tcp-only-evidence": the details of its first item named
// "m7-tcp-only-evidence-bundle", or else a line per item), then every section,
// floating numbers in details rounded to two decimals.
std::string render_diagnostic_report_with_tcp_evidence(const diagnostic_model::DiagnosticReport& report);

// A copy with every floating number v as round(v × 100) / 100, halves away
// from zero, or v itself when that is not finite; integers, and everything
// else, as they are.
json::Value round_json_floats(const json::Value& value);

}  // namespace pyrrox::diagnostic_report
