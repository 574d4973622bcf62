#include "services/state/runtime_state_store/state_lock.h"

#include "foundation/deadline_lock.h"

namespace pyrrox::runtime_state_store {

FileLockGuard::~FileLockGuard() { release(); }

void FileLockGuard::release() {
    if (lock_.is_held()) release_file_lock(lock_);
}

void release_file_lock(platform::FileLock& lock) { lock = platform::FileLock(); }

namespace {

Result<FileLockGuard> guard_of(Result<platform::FileLock, LockWaitFailure> lock, const platform::Path& lock_path) {
    if (lock) return FileLockGuard(std::move(lock).value());
    const LockWaitFailure& failure = lock.failure();
    const char* what = failure.kind == LockWaitFailure::Kind::Open ? "open runtime state lock failed ("
                                                                   : "runtime state lock timeout (";
    return fail(what + lock_path.string() + "): " + failure.system.message, failure.system.os_code);
}

}  // namespace

Result<FileLockGuard> lock_runtime_state(const platform::Path& lock_path, Clock& clock, Sleeper& sleeper) {
    return guard_of(wait_for_lock_file(lock_path, kLockRetryEvery, kLockTimeout, clock, sleeper), lock_path);
}

Result<std::optional<FileLockGuard>> lock_existing_runtime_state(const platform::Path& lock_path, Clock& clock,
                                                                 Sleeper& sleeper) {
    auto file = platform::open_existing_lock_file(lock_path);
    if (!file) {
        if (platform::is_not_found(file.failure())) return std::optional<FileLockGuard>{};
        return fail("open runtime state lock failed (" + lock_path.string() + "): " + file.error(), file.failure().os_code);
    }
    auto guard = guard_of(wait_for_opened_lock_file(std::move(file).value(), lock_path, kLockRetryEvery, kLockTimeout,
                                                    clock, sleeper),
                          lock_path);
    if (!guard) return guard.failure();
    return std::optional<FileLockGuard>{std::move(guard).value()};
}

}  // namespace pyrrox::runtime_state_store
