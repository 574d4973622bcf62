// The cross-process lock of the cache-clear store: the first byte of
// `cache-clear.lock` in the maintenance folder, held together with a handle on
// the secured folder itself. Every change of the Store, in every process and
// thread, holds it from its read to its commit; each acquirer opens its own
// handle, so two threads of one process exclude each other as two processes do.
#pragma once

#include <chrono>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr ErrorCode kStateDirectoryFailed{"cache_clear_state_directory_failed"};
inline constexpr ErrorCode kLockOpenFailed{"cache_clear_lock_open_failed"};
inline constexpr ErrorCode kLockMetadataFailed{"cache_clear_lock_metadata_failed"};
inline constexpr ErrorCode kStateBusy{"cache_clear_state_busy"};

inline constexpr std::chrono::milliseconds kStoreLockWait{2000};
inline constexpr std::chrono::milliseconds kStoreLockRetry{10};

platform::Path cache_clear_lock_path(const platform::Path& roaming_app_data);

// The maintenance folder of the environment secured with its owner's SID
// (installer maintenance secures its own folder through maintenance_folder.h).
Result<platform::File> secure_maintenance_directory(const CacheClearEnvironment& environment);

// The held lock. Dropping it releases it as release_cache_clear_store_lock
// does, so no path of a transaction can leave it taken.
class CacheClearStoreLock {
public:
    CacheClearStoreLock(platform::File lock_file, platform::File folder)
        : lock_file_(std::move(lock_file)), folder_(std::move(folder)) {}
    CacheClearStoreLock(CacheClearStoreLock&&) noexcept = default;
    CacheClearStoreLock& operator=(CacheClearStoreLock&&) = delete;
    CacheClearStoreLock(const CacheClearStoreLock&) = delete;
    CacheClearStoreLock& operator=(const CacheClearStoreLock&) = delete;
    ~CacheClearStoreLock() { release(); }

    bool is_held() const { return lock_file_.is_open(); }
    // Unlocks the first byte, then closes the lock file and the folder, in
    // that order; a second call does nothing.
    void release();

private:
    platform::File lock_file_;
    platform::File folder_;
};

// In this order: the lock path's scope in the roaming folder, the maintenance
// folder created with its parents, secured (at every acquisition), the lock
// file opened or created as itself (a link refused), then the lock tried at
// once and every 10 ms until 2 s have passed on `clock`.
Result<CacheClearStoreLock> open_cache_clear_store_lock(const CacheClearEnvironment& environment,
                                                        Clock& clock = system_clock(),
                                                        Sleeper& sleeper = real_sleeper());

void release_cache_clear_store_lock(CacheClearStoreLock lock);

}  // namespace pyrrox::cache_clear
