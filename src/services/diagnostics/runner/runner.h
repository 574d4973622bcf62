// The diagnostic runner: one runner input in, one finished report out, written
// as a text file and a JSON-lines file into the report folder. It runs on its
// caller's thread, takes no lock and keeps nothing between runs.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/runner/section_table.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_runner {

// What a run works with; tests pass doubles.
struct RunnerServices {
    const Clock& clock;
    Sleeper& sleeper;
    std::vector<RunnerSection> sections;  // the 24 entries, in order
    // The report folder, resolved and created (each file write asks again).
    std::function<Result<platform::Path>()> report_directory;
    std::function<Result<void>(const platform::Path&, std::string_view)> write_file;
    // Removes the text file again when the JSON-lines file cannot follow it.
    std::function<void(const platform::Path&)> remove_file;
};

// The section table on `clock` (its API and node sections on `network`), the
// report stamp and folder, the write of a new file and its removal.
RunnerServices standard_runner_services(
    const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper(),
    diagnostic_sections::SectionNetwork network = production_section_network());

// Told once a run's checks are all made, before its self check and files:
// the redacted sections and the summary over them. A run that fails after
// that point (its self check withholds it, its folder or a file cannot be
// had) has still made its checks; the fallback report says what they found.
using ChecksMade = std::function<void(const std::vector<diagnostic_model::DiagnosticSection>& sections,
                                      diagnostic_model::DiagnosticStatus summary)>;

// The run: the stamp as report id; the sections one after the other; the
// redaction mode of `options`; the redacted copy; the summary over it; the
// upload payload (the whole input through the normaliser in the default mode,
// whatever the run's mode); the generation time; the self check put first and
// the summary taken again; then the text file, `reportPath`, and the
// JSON-lines file. A failure is "download directory unavailable", the system's
// text of a folder or file that could not be made, or the JSON conversion's;
// the text file written before a failure is removed again, so a run that
// failed leaves no report of its own beside the fallback.
Result<diagnostic_model::DiagnosticReport> run_diagnostic_runner(diagnostic_model::RunnerInput input,
                                                                 const RunnerServices& services,
                                                                 const ChecksMade& checks_made = nullptr);
Result<diagnostic_model::DiagnosticReport> run_diagnostic_runner(diagnostic_model::RunnerInput input,
                                                                 const ChecksMade& checks_made = nullptr);

}  // namespace pyrrox::diagnostic_runner
