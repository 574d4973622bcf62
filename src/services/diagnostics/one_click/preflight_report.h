// The short report a run returns instead of diagnosing when its target check
// fails: nothing captured, nothing of the runtime changed. Written whole as
// text into the report folder; a folder or a write that fails is an item of
// the report, and its `reportPath` then stays "" (a file that was not written
// is named nowhere).
#pragma once

#include <functional>
#include <string_view>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/run_options.h"
#include "services/diagnostics/one_click/target_check.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

inline constexpr std::string_view kDefaultRedactionPolicy =
    "default: tokens, credentials, device identifiers, node identifiers, UUIDs and proxy URLs are redacted";
inline constexpr std::string_view kDebugRedactionPolicy =
    "debug: node id, server host, IP and route evidence may be retained; tokens, credentials, device identifiers, "
    "UUIDs and proxy URLs remain redacted";

// Where the short reports go; tests pass doubles.
struct ShortReportFiles {
    const Clock& clock;
    Sleeper& sleeper;  // the report stamp's wait into the next second
    std::function<Result<platform::Path>()> report_directory;
    std::function<Result<void>(const platform::Path&, std::string_view)> write_file;
};
ShortReportFiles standard_short_report_files(const Clock& clock, Sleeper& sleeper);

diagnostic_model::DiagnosticReport write_preflight_report(DiagnosticRedaction redaction, TargetCheckFailure failure,
                                                          const ShortReportFiles& files);

}  // namespace pyrrox::one_click
