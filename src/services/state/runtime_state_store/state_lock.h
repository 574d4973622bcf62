// The byte lock of .runtime-state.lock, which serialises the runtime state's
// readers and writers across processes (inside a process runtime_state_mutex
// comes first, see state_loader.h).
#pragma once

#include <chrono>
#include <optional>

#include "foundation/clock.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_store {

inline constexpr std::chrono::milliseconds kLockRetryEvery{10};
inline constexpr std::chrono::seconds kLockTimeout{10};

// A held lock of a one-byte lock file; released when dropped.
class FileLockGuard {
public:
    explicit FileLockGuard(platform::FileLock lock) : lock_(std::move(lock)) {}
    FileLockGuard(FileLockGuard&&) = default;
    FileLockGuard& operator=(FileLockGuard&&) = default;
    ~FileLockGuard();
    bool is_held() const { return lock_.is_held(); }
    void release();

private:
    platform::FileLock lock_;
};

// Unlocks the first byte of a lock file and closes it, ignoring what either
// step reports. Every one-byte lock file of the system is released this way.
void release_file_lock(platform::FileLock& lock);

// Opens (or creates) the lock file and takes its first byte: one attempt, then
// one every 10 ms; the 10-second deadline is checked only after a failed
// attempt, so a lock that frees up before it is always taken.
Result<FileLockGuard> lock_runtime_state(const platform::Path& lock_path, Clock& clock = system_clock(),
                                         Sleeper& sleeper = real_sleeper());
// The same on a lock file that is there already, for a reader that must
// change nothing: none, and nothing made, when it is missing (no writer has
// used the folder yet).
Result<std::optional<FileLockGuard>> lock_existing_runtime_state(const platform::Path& lock_path,
                                                                 Clock& clock = system_clock(),
                                                                 Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::runtime_state_store
