// The kernel log lines a report captured, as the probe-window correlation
// reads them: launch by launch when the report lists launches, else once over
// the whole report with its legacy launch markers assigning launch ids. Pure.
#pragma once

#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"

namespace pyrrox::diagnostic_verdicts {

// `sing_box_logs`: the runner input's `singBoxDiagnosticLogs`, any JSON value.
// A listed launch is named by its `launchId` text, else "launch-<position>"
// (from 1), and its lines are labelled "launch-<that name>"; when the
// launches give no line at all the whole report's lines are labelled
// "sing-box" and split at the launch markers (marker lines removed).
std::vector<diagnostic_log_evidence::KernelLogLine> collect_probe_window_captured_lines(
    const json::Value& sing_box_logs,
    const LocalZone& zone = process_local_zone());

}  // namespace pyrrox::diagnostic_verdicts
