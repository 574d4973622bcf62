// The one automatic retry a clean startup recovery allows: every GUI start of
// startup recovery arms it in the ledger, and a claim spends it, so between
// two GUI starts the runtime host is restarted automatically at most once.
#pragma once

#include <chrono>
#include <cstdint>

#include "foundation/clock.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_recovery {

inline constexpr std::chrono::milliseconds kAutoRecoveryDelay{1000};

// Milliseconds since the Unix epoch, as the ledger counts time.
std::int64_t unix_millis(std::chrono::system_clock::time_point at);

// Arms the retry: `autoAttemptCount` 0, `autoNextRetryAtMs` 0, `updatedAt` now.
Result<void> rearm_auto_recovery(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Claimed (true) when the retry is armed, the last run left a verified
// baseline and its time has come; the claim spends it (count 1, next retry
// now + 1000 ms). Not claimed (false) writes nothing. Every failure (the
// coordinator, the ledger's locks, a ledger that does not read, the write) is
// returned as its text.
Result<bool> claim_due_auto_recovery(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::startup_recovery
