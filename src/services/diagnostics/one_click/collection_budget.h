// Whether a run's collection budget is spent.
#pragma once

#include <chrono>

#include "foundation/clock.h"

namespace pyrrox::one_click {

// The time since `start` (none when the clock reads earlier) is at least the budget.
bool collection_budget_exhausted(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds budget,
                                 const Clock& clock = system_clock());

}  // namespace pyrrox::one_click
