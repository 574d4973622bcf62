// The recovery coordinator: the one lock that serialises every change of the
// machine's network state and of the runtime intent. In a process it is a
// mutex that a thread may take again while it holds it; across the client's
// processes (GUI, elevated runtime host, recovery child) it is a lock on the
// first byte of startup-recovery-active.lock in the runtime data folder.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "foundation/clock.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_recovery {

// %APPDATA%\pyrrox-desktop\sing-box\startup-recovery.json; the folder is made when missing.
Result<platform::Path> startup_recovery_ledger_path();

// A stable code: waits bounded by the thread's resource lock deadline fail with it.
inline constexpr const char* kResourceLockTimeout = "cache_clear_resource_lock_timeout";
// How long the file lock is waited for at most, and how often it is tried.
inline constexpr std::chrono::seconds kCoordinatorFileLockLimit{30};
inline constexpr std::chrono::milliseconds kCoordinatorRetry{10};

// The calling thread's resource lock deadline, when an operation with a time
// budget has set one.
std::optional<std::chrono::steady_clock::time_point> resource_lock_deadline();

// Sets the thread's deadline to the earlier of `deadline` and the one in force
// for as long as it lives; the previous value comes back at its end.
class ResourceLockDeadlineScope {
public:
    explicit ResourceLockDeadlineScope(std::chrono::steady_clock::time_point deadline);
    ~ResourceLockDeadlineScope();
    ResourceLockDeadlineScope(const ResourceLockDeadlineScope&) = delete;
    ResourceLockDeadlineScope& operator=(const ResourceLockDeadlineScope&) = delete;

private:
    std::optional<std::chrono::steady_clock::time_point> previous_;
};

// What an acquisition holds: a nested level, or the process mutex and the
// locked file. Releasing it (its end) frees the mutex before the file. It must
// end on the thread that took it.
class CoordinatorGuard {
public:
    CoordinatorGuard(CoordinatorGuard&& other) noexcept;
    CoordinatorGuard& operator=(CoordinatorGuard&&) = delete;
    CoordinatorGuard(const CoordinatorGuard&) = delete;
    ~CoordinatorGuard();

    bool is_nested() const { return !mutex_.owns_lock(); }

private:
    friend Result<CoordinatorGuard> acquire_startup_recovery_active_lock(Clock&, Sleeper&);
    CoordinatorGuard() = default;

    bool active_ = true;                   // false once moved from
    std::unique_lock<std::mutex> mutex_;   // empty for a nested guard
    platform::FileLock file_;
    int exceptions_at_acquire_ = 0;
};

Result<CoordinatorGuard> acquire_startup_recovery_active_lock(Clock& clock = system_clock(),
                                                              Sleeper& sleeper = real_sleeper());

// Opens (creating, never truncating) and locks the first byte of `lock_path`:
// opened once, then tried every 10 ms (whatever made an attempt fail) for at
// most 30 s and never past the thread's deadline.
// Closing the lock releases it. Also the lock of the ledger file.
Result<platform::FileLock> lock_startup_recovery(const platform::Path& lock_path, Clock& clock = system_clock(),
                                                 Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::startup_recovery
