/*
 * Takes the runtime state's file lock by repeating a single attempt until it succeeds, fails or
 * times out, then hands it to a guard that gives it up on destruction.
 */
#include "services/runtime_state_store/state_lock.h"

#include <cerrno>

namespace pyrrox::runtime_state_store {

FileLockGuard::~FileLockGuard() { release(); }

void FileLockGuard::release() {
    if (lock_.is_held()) release_file_lock(lock_);
}

void release_file_lock(platform::FileLock& lock) { lock = platform::FileLock(); }

Result<FileLockGuard> lock_runtime_state(const platform::Path& lock_path, Clock& clock, Sleeper& sleeper) {
    auto start = clock.steady_now();
    for (;;) {
        auto attempt = platform::try_lock_file(lock_path);
        if (!attempt) {
            return fail("open runtime state lock failed (" + lock_path.string() + "): " + attempt.error(),
                        attempt.failure().os_code);
        }
        if (*attempt) return FileLockGuard(std::move(**attempt));
        // The time is checked only after a failed attempt, so the lock is tried at least once, and
        // the last sleep can overrun the timeout slightly.
        if (clock.steady_now() - start >= kLockTimeout) {
            return fail("runtime state lock timeout (" + lock_path.string() + "): " + platform::os_error_text(EAGAIN),
                        EAGAIN);
        }
        sleeper.sleep_for(kLockRetryEvery);
    }
}

}  // namespace pyrrox::runtime_state_store
