// The wait at the start of the network phase for an elevated cache-clear
// recovery child that an earlier process left running: the cold-start reset
// and startup recovery must not race a child that is still recovering the
// network. A child is a process of this program's own executable, other than
// this one, whose arguments hold one beginning "--cache-clear-operation=" and
// one exactly "--network-recovery" or "--network-recovery=clear".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr ErrorCode kPreviousWorkerTimeout{"cache_clear_previous_worker_timeout"};
inline constexpr std::chrono::seconds kRecoveryChildWait{120};
inline constexpr std::chrono::milliseconds kRecoveryChildPoll{250};

// Whether a process's arguments mark it as an elevated cache-clear recovery child.
bool is_cache_clear_recovery_child(const std::vector<std::string>& arguments);

struct RecoveryChildWait {
    // This program's executable as a Windows path ("cache_clear_process_image_unknown"
    // when it cannot be told); the running one by default.
    std::function<Result<std::string>()> own_executable;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// Passes over the processes of the executable until no child runs, 250 ms
// apart. A process that is gone is passed over; one that cannot be opened
// otherwise "cache_clear_process_identity_unknown"; the inventory's codes pass
// through. A pass that ends at or past `deadline`: "cache_clear_deadline_exceeded";
// a child still running once the deadline has passed: "cache_clear_previous_worker_timeout".
Result<void> wait_for_previous_recovery_children(std::chrono::steady_clock::time_point deadline,
                                                 const RecoveryChildWait& wait);

}  // namespace pyrrox::cache_clear_startup
