// The runtime attempt trace section ("runtime-attempt-trace", "Runtime
// Attempt Trace", place 7): whether the run captured a trace of the runtime's
// attempts and whether it belongs to this run, whether recent history shows
// the runtime rebuilding its listeners again and again for one intent, and
// whether the listener observations agree. Three checks, always, in this
// order: "runtime-attempt-trace", "runtime-health-rebuild-loop"
// (attempt_trace_checks.h) and the listener-health summary of
// `diagnostic_checks`, appended as it is returned. Pure; never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kRuntimeAttemptTraceSectionKey = "runtime-attempt-trace";
inline constexpr const char* kRuntimeAttemptTraceSectionTitle = "Runtime Attempt Trace";

diagnostic_model::DiagnosticSection build_runtime_attempt_trace_section(const diagnostic_model::RunnerInput& input,
                                                                        const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
