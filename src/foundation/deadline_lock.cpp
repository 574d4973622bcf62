#include "foundation/deadline_lock.h"

#include <string>

namespace pyrrox {

Result<platform::FileLock, LockWaitFailure> wait_for_lock_file(const platform::Path& lock_path,
                                                               std::chrono::milliseconds retry_every,
                                                               std::chrono::milliseconds timeout, Clock& clock,
                                                               Sleeper& sleeper) {
    auto file = platform::open_lock_file(lock_path);
    if (!file) {
        const Error& system = file.failure();
        return LockWaitFailure{LockWaitFailure::Kind::Open, system,
                               fail("open lock file failed (" + lock_path.string() + "): " + system.message,
                                    system.os_code)};
    }
    return wait_for_opened_lock_file(std::move(file).value(), lock_path, retry_every, timeout, clock, sleeper);
}

Result<platform::FileLock, LockWaitFailure> wait_for_opened_lock_file(platform::File file, const platform::Path& lock_path,
                                                                      std::chrono::milliseconds retry_every,
                                                                      std::chrono::milliseconds timeout, Clock& clock,
                                                                      Sleeper& sleeper) {
    const auto start = clock.steady_now();
    for (;;) {
        auto attempt = platform::try_lock_first_byte(file);
        if (attempt) return platform::FileLock(std::move(file));
        if (clock.steady_now() - start >= timeout) {
            const Error& system = attempt.failure();
            // The handle closes as `file` goes out of scope.
            return LockWaitFailure{LockWaitFailure::Kind::TimedOut, system,
                                   fail("lock file " + lock_path.string() + " still held after waiting " +
                                            std::to_string(timeout.count()) + " ms: " + system.message,
                                        system.os_code)};
        }
        sleeper.sleep_for(retry_every);
    }
}

Result<platform::FileLock> lock_file_until(const platform::Path& lock_path, std::chrono::milliseconds retry_every,
                                           std::chrono::milliseconds timeout, Clock& clock, Sleeper& sleeper) {
    auto lock = wait_for_lock_file(lock_path, retry_every, timeout, clock, sleeper);
    if (!lock) return std::move(lock).failure().error;
    return std::move(lock).value();
}

}  // namespace pyrrox
