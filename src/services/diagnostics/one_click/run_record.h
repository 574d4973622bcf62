// What the process knows of its latest one-click run, for a page that starts
// afresh (its web process ended, or it was reloaded) and reads the state
// again: whether a run is under way, the progress events it sent so far, and
// once it ended, what its answer was: the report as the screen reads it
// (`trimmed_report_text`) or the text that ended it. Only admitted runs are
// recorded; a refused press changes nothing. Held in memory for the
// process's life, never written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/diagnostics/model/report.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

// Progress events kept for one run; when full, the oldest event of a step
// that has a later one goes first, so every step keeps its latest event.
inline constexpr std::size_t kRecordedProgressLimit = 64;

struct RecordedRun {
    // No run was admitted in this process yet.
    bool none = true;
    bool running = false;
    // The events' JSON texts, in the order they were sent.
    std::vector<std::string> progress;
    // Once ended: the report's trimmed text, or the failure text.
    std::optional<std::string> report;
    std::optional<std::string> error;
};

// The report cut to what the screen shows of a run's end: its own fields,
// the section of what stopped the run without its details, and for a shorter
// report its fallback check with its cause and the checks' summary alone;
// the evidence stays in the file.
std::string trimmed_report_text(const diagnostic_model::DiagnosticReport& report);

// Called by the run itself: at admission, for every event it sends, and
// with its answer when it ends.
void note_run_admitted();
void note_run_progress(std::string_view step, std::string payload);
void note_run_ended(const Result<diagnostic_model::DiagnosticReport>& answer);

RecordedRun recorded_run();

// Forgets every run (for tests that read the record).
void reset_recorded_run_for_tests();

}  // namespace pyrrox::one_click
