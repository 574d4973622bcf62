// A lock file taken by polling until a deadline: the way every store of the
// client waits for its lock file (the runtime state waits 10 s, trying every
// 10 ms). The first attempt is made at once; the deadline is looked at only
// after a failed attempt, so a lock that frees up at any moment before the
// deadline is taken.
#pragma once

#include <chrono>

#include "foundation/clock.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox {

// Why the wait failed, for callers that word the failure their own way (the
// runtime state lock says "runtime state lock timeout (<path>): <error>").
struct LockWaitFailure {
    enum class Kind { Open, TimedOut };
    Kind kind = Kind::TimedOut;
    // The system's failure of the open, or of the last attempt to lock.
    Error system;
    // "open lock file failed (<path>): <error>", or "lock file <path> still
    // held after waiting <n> ms: <error>".
    Error error;
};

Result<platform::FileLock, LockWaitFailure> wait_for_lock_file(const platform::Path& lock_path,
                                                               std::chrono::milliseconds retry_every,
                                                               std::chrono::milliseconds timeout, Clock& clock,
                                                               Sleeper& sleeper);

// The same on a lock file the caller opened (its kind Open never comes back).
Result<platform::FileLock, LockWaitFailure> wait_for_opened_lock_file(platform::File file, const platform::Path& lock_path,
                                                                      std::chrono::milliseconds retry_every,
                                                                      std::chrono::milliseconds timeout, Clock& clock,
                                                                      Sleeper& sleeper);

// The same, with the failure as its text.
Result<platform::FileLock> lock_file_until(const platform::Path& lock_path, std::chrono::milliseconds retry_every,
                                           std::chrono::milliseconds timeout, Clock& clock, Sleeper& sleeper);

}  // namespace pyrrox
