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
    // The folder a failed `report_directory` refused, as the answer names it; none when empty.
    std::function<std::optional<platform::Path>()> named_directory = nullptr;
};
ShortReportFiles standard_short_report_files(const Clock& clock, Sleeper& sleeper);

// A report without sections yet: the report stamp as its id, the time now,
// this build's version and platform, `status` and the redaction policy's text.
diagnostic_model::DiagnosticReport begin_short_report(const ShortReportFiles& files,
                                                      diagnostic_model::DiagnosticStatus status,
                                                      std::string_view redaction_policy);

// The run's answer when its report has no file, a code with its values:
// "diagnostics_report_not_written:cause=<word>;folder=<folder>;error=<text>",
// the cause one of report_file_cause's words, the folder the report folder
// (the one refused when it could not be made; empty when neither known folder
// could be had), the system's text last, whatever it holds.
// The page makes of it a sentence in the person's language and keeps the
// system's text in its details. A report that was not written is a failed
// run, whatever it found.
inline constexpr std::string_view kReportNotWritten = "diagnostics_report_not_written";

struct UnwrittenReport {
    std::string error;   // the system's text
    std::string cause;   // a word of report_file_cause
    std::string folder;  // the refused folder too; empty when no folder could be named
};

// Why `report` names no file: its last failed item that records an unwritten
// file (the preflight and the fallback report record their folder or write
// failure so), else that no file was written; none when it names one.
std::optional<UnwrittenReport> unwritten_report_reason(const diagnostic_model::DiagnosticReport& report);

// The answer's text for `unwritten`.
std::string unwritten_report_answer(const UnwrittenReport& unwritten);

// The end of a run whose report has no file: "report" and "done" sent
// "failed" with the system's text, and the run's answer above.
Error fail_unwritten_report(OneClickHost& host, const UnwrittenReport& unwritten);

}  // namespace pyrrox::one_click
