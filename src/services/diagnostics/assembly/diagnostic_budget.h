// How much of a diagnostic run's time budget is left.
#pragma once

#include <chrono>

#include "foundation/clock.h"

namespace pyrrox::diagnostic_assembly {

// The budget less the time since `start`, not counting `excluded`; every
// subtraction stops at zero (a clock reading before `start` counts as no time
// passed, an exclusion above the elapsed time leaves the whole budget).
std::chrono::nanoseconds remaining_diagnostic_budget(std::chrono::steady_clock::time_point start,
                                                     std::chrono::nanoseconds budget,
                                                     std::chrono::nanoseconds excluded,
                                                     const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_assembly
