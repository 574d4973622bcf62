// The run's first step after the connect phase: the runtime as the
// connection left it (the snapshot "after-connect"), the kernel
// configuration summary and the TUN name it names, whether a session is up,
// and one collection-deadline check.
#pragma once

#include <chrono>

#include "foundation/clock.h"
#include "services/diagnostics/one_click/connect_phase.h"
#include "services/diagnostics/one_click/diagnostic_timeline.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/run_state.h"

namespace pyrrox::one_click {

inline constexpr const char* kRuntimeAfterStage = "runtime-after";

// The time since `start` (none when the clock reads earlier) is at least the
// budget: the flag set, "runtime-after" recorded unless a stage is, and true
// however often it is asked once the budget is spent; else nothing changes.
bool check_collection_deadline(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds budget,
                               TimedOutMark mark, const Clock& clock = system_clock());

// The step, its event, and the "deadline" event (current 8) whenever the
// check finds the budget spent, also when an earlier step set the flag.
void run_runtime_after_step(DiagnosticRunState& run, OneClickHost& host, const RunPhaseServices& phase);

}  // namespace pyrrox::one_click
