// The report section "kernel-diagnostic-logs": were the kernel's logs of the
// run captured and read back whole, do they show local socket buffer or queue
// pressure (UDP, TCP, transport not told), and which known failure patterns
// do they hold. Always its five checks in report order; pure, never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

inline constexpr const char* kKernelLogsSectionKey = "kernel-diagnostic-logs";
inline constexpr const char* kKernelLogsSectionTitle = "Kernel Diagnostic Logs";

// "kernel-diagnostic-log-tail", the three pressure checks, "kernel-log-patterns";
// the start read first on `clock`.
diagnostic_model::DiagnosticSection build_kernel_logs_section(const diagnostic_model::RunnerInput& input,
                                                              const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_evaluation
