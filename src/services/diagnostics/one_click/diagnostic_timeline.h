// How long each phase of a run took and how its collection budget was used:
// the timeline the runner input carries, and the last collection-deadline
// check of the run, which its timeline step makes. Recovery runs outside the
// collection budget, so its duration is left out of the collection time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"

namespace pyrrox::one_click {

inline constexpr std::uint64_t kRecoveryBudgetMs = 45000;
inline constexpr const char* kCollectorStage = "collector";

// The time since `start` less the recovery duration, zero at the least.
std::chrono::nanoseconds collection_elapsed(std::chrono::steady_clock::time_point start,
                                            std::chrono::nanoseconds recovery, const Clock& clock = system_clock());
// The collection elapsed time is at least the budget.
bool collection_budget_reached(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds budget,
                               std::chrono::nanoseconds recovery, const Clock& clock = system_clock());

// The figures the run measured on its way; durations already in milliseconds.
struct TimelineFigures {
    std::chrono::steady_clock::time_point started;
    std::string started_at;
    std::chrono::nanoseconds budget{0};
    std::chrono::nanoseconds recovery{0};  // zero without a temporary connection
    std::uint64_t pre_connection_diagnostics_ms = 0;
    std::optional<std::uint64_t> connect_command_ms;     // none: no connect command
    std::optional<std::uint64_t> wait_for_connected_ms;  // none: no connected wait
    json::Value wait_for_connected_trace;                // null: no connected wait
    json::Value system_takeover_wait;                    // the runner input's record, null when none
    std::optional<std::uint64_t> disconnect_command_ms;  // only with a temporary connection
    std::optional<std::uint64_t> wait_for_off_ms;        // none: no off wait
    json::Value wait_for_off_trace;                      // null: no off wait
};

// The run's timed-out flag and the first stage at which the budget was found spent.
struct TimedOutMark {
    bool& timed_out;
    std::optional<std::string>& stage;
};

// The timeline step: the wall elapsed time, the collection elapsed time and
// the budget test, each on a clock reading of its own and in that order; a
// spent budget sets the flag and records "collector" unless a stage is
// recorded already. Returns `diagnosticTimeline`, which shows the mark after
// the step.
json::Value run_timeline_step(const TimelineFigures& figures, TimedOutMark mark, const Clock& clock = system_clock());

}  // namespace pyrrox::one_click
