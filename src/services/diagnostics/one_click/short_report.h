// What the run's two short reports, the preflight and the handoff report,
// share: the folder and the write they go through, and their head.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

// Where the short reports go; tests pass doubles.
struct ShortReportFiles {
    const Clock& clock;
    Sleeper& sleeper;  // the report stamp's wait into the next second
    std::function<Result<platform::Path>()> report_directory;
    std::function<Result<void>(const platform::Path&, std::string_view)> write_file;
};
ShortReportFiles standard_short_report_files(const Clock& clock, Sleeper& sleeper);

// A report without sections yet: the report stamp as its id, the time now,
// this build's version and platform, `status` and the redaction policy's text.
diagnostic_model::DiagnosticReport begin_short_report(const ShortReportFiles& files,
                                                      diagnostic_model::DiagnosticStatus status,
                                                      std::string_view redaction_policy);

// The run's answer when its report has no file: a report that was not
// written is a failed run, whatever it found.
inline constexpr std::string_view kReportNotWritten = "the diagnostics report was not written: ";

// Why `report` names no file: the `error` text of its last failed item that
// carries one (the preflight and the fallback report record their folder or
// write failure so), else that no file was written; none when it names one.
std::optional<std::string> unwritten_report_reason(const diagnostic_model::DiagnosticReport& report);

// The end of a run whose report has no file: "report" and "done" sent
// "failed" with `reason`, and the run's answer, kReportNotWritten + `reason`.
Error fail_unwritten_report(OneClickHost& host, const std::string& reason);

}  // namespace pyrrox::one_click
