// A run's collection budget: its length, and whether it is spent; and the
// whole milliseconds its phases are measured in.
#pragma once

#include <chrono>
#include <cstdint>

#include "foundation/clock.h"

namespace pyrrox::one_click {

// The wished `timeoutSeconds` clamped to 30..180 s.
std::chrono::seconds diagnostic_budget_seconds(std::uint64_t timeout_seconds);

// The time since `start` (none when the clock reads earlier) is at least the budget.
bool collection_budget_exhausted(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds budget,
                                 const Clock& clock = system_clock());

// Whole milliseconds from `from` to now on `clock`; 0 when it reads earlier.
std::uint64_t whole_ms_since(const Clock& clock, std::chrono::steady_clock::time_point from);

}  // namespace pyrrox::one_click
