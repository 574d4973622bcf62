// How far the run's captured kernel logs can be trusted to show the probe's
// transport trouble: whether they were captured at all, whether a source's
// bounded scan cut its window, whether the coverage summary calls the scan
// limited, and whether a media line list hit its cap. Read once per report.
// Pure; nothing fails.
#pragma once

#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_verdicts {

struct KernelLogCoverageFlags {
    bool log_captured = false;            // `singBoxDiagnosticLogs`.`captured` is true
    bool tail_window_limited = false;     // the scan window of "access", "error" or "process" is limited
    bool coverage_limited = false;        // the coverage summary's `limited` is true
    bool media_evidence_limited = false;  // some media line list was truncated

    // Nothing narrows what the logs can show.
    bool complete() const { return log_captured && !tail_window_limited && !coverage_limited && !media_evidence_limited; }
};

KernelLogCoverageFlags read_kernel_log_coverage_flags(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_verdicts
