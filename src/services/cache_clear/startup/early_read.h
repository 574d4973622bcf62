// The store's first reading at a GUI start: the thread "cache-startup-probe"
// reads it at the very beginning of the process and answers once on a
// one-answer channel; the shell waits for it briefly before it opens (so the
// default web context can open on the active profile), and the first run of
// the start-up continuation takes what is left: the answer, or the channel to
// wait on for the rest of its 5 s.
#pragma once

#include <chrono>
#include <optional>

#include "foundation/clock.h"
#include "foundation/one_answer.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr ErrorCode kStartupReadTimeout{"cache_clear_startup_read_timeout"};
inline constexpr std::chrono::seconds kEarlyReadWait{5};
inline constexpr std::chrono::milliseconds kEarlyReadPoll{10};

// The environment with the Store read, or the failure of either.
struct EarlyStateReading {
    cache_clear::CacheClearEnvironment environment;
    cache_clear::Store store;
};
using EarlyStateAnswer = Result<EarlyStateReading>;

// The probe's channel (one answer at most arrives there; none: the probe's
// thread never started) and the answer when it came within the shell's wait.
struct EarlyStateRead {
    std::optional<AnswerReceiver<EarlyStateAnswer>> channel;
    std::optional<EarlyStateAnswer> answer;
};

// The answer held, else the channel's answer: each look waits up to 10 ms on
// the channel, then 10 ms on `sleeper`, until `deadline` on `clock`; a
// deadline passed (also for a channel closed without an answer) or no channel
// at all: "cache_clear_startup_read_timeout".
EarlyStateAnswer take_early_state_read(EarlyStateRead read, std::chrono::steady_clock::time_point deadline,
                                       const Clock& clock, Sleeper& sleeper);

}  // namespace pyrrox::cache_clear_startup
