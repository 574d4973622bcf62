#include "services/state/runtime_state_store/state_lock.h"

#include "foundation/deadline_lock.h"

namespace pyrrox::runtime_state_store {

FileLockGuard::~FileLockGuard() { release(); }

void FileLockGuard::release() {
    if (lock_.is_held()) release_file_lock(lock_);
}

void release_file_lock(platform::FileLock& lock) { lock = platform::FileLock(); }

Result<FileLockGuard> lock_runtime_state(const platform::Path& lock_path, Clock& clock, Sleeper& sleeper) {
    auto lock = wait_for_lock_file(lock_path, kLockRetryEvery, kLockTimeout, clock, sleeper);
    if (lock) return FileLockGuard(std::move(lock).value());
    const LockWaitFailure& failure = lock.failure();
    const char* what = failure.kind == LockWaitFailure::Kind::Open ? "open runtime state lock failed ("
                                                                   : "runtime state lock timeout (";
    return fail(what + lock_path.string() + "): " + failure.system.message, failure.system.os_code);
}

}  // namespace pyrrox::runtime_state_store
