// The run's two waits on the state the runtime host publishes: until its
// temporary connection is up, and until the runtime is off again after the
// intent was given back. Rounds 500 ms apart on the injectable sleeper; a
// round ends the wait on a cache clear's handoff request, a failed load, a
// moved intent revision, the target, the connected wait's error status or the
// time-out, checked last, so a zero time-out still makes one full round.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

inline constexpr std::chrono::milliseconds kStateWaitPause{500};
inline constexpr std::chrono::seconds kOffWaitTimeout{45};
inline constexpr std::string_view kStateWaitTimedOut = "timed out waiting for diagnostic runtime state";
inline constexpr std::string_view kRuntimeStopTimedOut = "timed out waiting for runtime stop";
inline constexpr std::string_view kStateWaitCancelled = "diagnostic state wait cancelled by cache clear";

// What a wait reads and how it passes time. `load` empty: the store's
// `load_runtime_state`; `handoff_requested` is the run's checkpoint test.
struct StateWaitSources {
    std::function<Result<runtime_state::PersistedRuntimeState>()> load;
    std::function<bool()> handoff_requested;
    Clock* clock = nullptr;  // empty: the system clock and the real sleeper
    Sleeper* sleeper = nullptr;
};

// One read of the runtime state through the sources: their `load`, else the
// store's on their clock and sleeper (the system's when they name none).
Result<runtime_state::PersistedRuntimeState> load_runtime_state_with(const StateWaitSources& sources);

struct StateWaitOutcome {
    bool failed = true;
    // "status", "elapsedMs", "samples", and per outcome "error",
    // "expectedIntentRevision", "actualIntentRevision".
    json::Value trace;
};

// Matched: running, a session and the status connected or degraded. The
// error status ends it at once.
StateWaitOutcome wait_for_diagnostic_connected(std::chrono::nanoseconds timeout, std::uint64_t expected_revision,
                                               const StateWaitSources& sources);
// Matched: not running, no session, status off; bounded at 45 s. An error
// status keeps it waiting.
StateWaitOutcome wait_for_diagnostic_off(std::uint64_t expected_revision, const StateWaitSources& sources);

// The trace's `error` when it is text that is not blank (untrimmed); a
// cancelled trace, which has none, says so ("diagnostic state wait cancelled
// by cache clear"); otherwise `fallback`.
std::string wait_failure_message(const json::Value& trace, std::string_view fallback);

}  // namespace pyrrox::one_click
