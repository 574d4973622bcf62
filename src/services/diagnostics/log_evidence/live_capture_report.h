// The kernel diagnostic logs report of a capture (the runner input's
// "singBoxDiagnosticLogs"), built from the capture state and fresh scans of
// every log file it names, and the check whether the capture's owner still
// runs. Built in the caller's process with its rights; the state is only read
// and nothing of an earlier report is reused.
#pragma once

#include "foundation/json/value.h"
#include "services/kernel/live_capture/diagnostic_log_state.h"

namespace pyrrox::diagnostic_log_evidence {

// Every key of the report; absent optionals as null; "logs" of the capture
// and of each launch scanned by `scan_kernel_log_file` (access, error,
// process), a file shared by launches scanned once for each. Never fails.
json::Value build_live_capture_report(const kernel_live_capture::KernelDiagnosticLogState& state);

// True only when a process with the owner's pid runs and its creation time is
// exactly the recorded one; no recorded time, no such process or a failed read
// give false.
bool is_capture_owner_process_alive(const kernel_live_capture::KernelDiagnosticLogState& state);

}  // namespace pyrrox::diagnostic_log_evidence
