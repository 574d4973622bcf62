// After connecting, the kernel makes its TUN adapter and takes over the default
// routes on its own a moment later: the system takeover wait polls the native
// system snapshot until the client's TUN adapter shows, gives up after a
// bounded time and records every observation it made.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"

namespace pyrrox::diagnostic_assembly {

inline constexpr std::chrono::seconds kTakeoverWaitCap{8};
inline constexpr std::chrono::milliseconds kTakeoverWaitPause{500};
inline constexpr std::string_view kTakeoverWaitLabel = "after-connect-wait";

// Where the wait takes its snapshots, time and pauses; empty members are the
// native capture, the system clock and the real sleeper.
struct TakeoverWaitSources {
    std::function<json::Value(const std::string& label)> capture;
    const Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
};

// The wait result: "elapsedMs", "expectedTunName", "lastSnapshot", "samples"
// (one per attempt), "status" ("matched", "limited" or "timeout") and, when
// limited, "reason". Attempts 500 ms apart while the budget lasts; a snapshot
// with "skipped", or one still warning of no TUN adapter a second or more
// after the start, ends the wait as limited.
json::Value wait_for_system_takeover(const std::optional<std::string>& expected_tun_name,
                                     std::chrono::nanoseconds budget, const TakeoverWaitSources& sources = {});
// The same with the budget capped at 8 s.
json::Value run_system_takeover_wait(const std::optional<std::string>& expected_tun_name,
                                     std::chrono::nanoseconds budget, const TakeoverWaitSources& sources = {});

}  // namespace pyrrox::diagnostic_assembly
