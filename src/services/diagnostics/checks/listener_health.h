// "runtime-listener-observation-consistency": the listener-health events of
// the runtime attempt trace from the report's last 300 s, separating real
// listener failures (a foreign owner, a local probe that failed) from limits
// of observation (an owner table that disagrees with a same-event protocol
// verification that succeeded). Pure; never fails.
#pragma once

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

// Events of the attempt summaries, then of the trace itself, whose stage is
// "runtime-health-recovery" or begins with "runtime.health.listeners." and
// whose details hold an observation object, each (instant, stage, managed
// pid) once; those in [generatedAt − 300 s, generatedAt] are classified,
// counted (first match) and sampled (16 at most), the others unscoped.
// Annotated with confidence "medium", evidence "runtimeAttemptTrace".
diagnostic_model::DiagnosticCheckResult summarize_runtime_health_events(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_checks
