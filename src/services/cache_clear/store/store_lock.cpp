#include "services/cache_clear/store/store_lock.h"

#include <utility>

#include "foundation/app_paths.h"
#include "platform/file_security.h"
#include "platform/process_calls.h"
#include "services/cache_clear/maintenance_folder/maintenance_folder.h"
#include "services/cache_clear/store/target_rules.h"

namespace pyrrox::cache_clear {

platform::Path cache_clear_lock_path(const platform::Path& roaming_app_data) {
    return cache_clear_maintenance_dir(roaming_app_data) / app_paths::kCacheClearLockFileName;
}

Result<platform::File> secure_maintenance_directory(const CacheClearEnvironment& environment) {
    return secure_maintenance_directory(cache_clear_maintenance_dir(environment.roaming_app_data),
                                        environment.user_sid);
}

void CacheClearStoreLock::release() {
    if (!lock_file_.is_open()) return;
    (void)platform::unlock_first_byte(lock_file_);
    (void)lock_file_.close();
    (void)folder_.close();
}

Result<CacheClearStoreLock> open_cache_clear_store_lock(const CacheClearEnvironment& environment, Clock& clock,
                                                        Sleeper& sleeper) {
    const platform::Path lock_path = cache_clear_lock_path(environment.roaming_app_data);
    if (auto scope = check_cache_clear_path_scope(platform::windows_path_text(environment.roaming_app_data),
                                                  platform::windows_path_text(lock_path));
        !scope) {
        return scope.failure();
    }
    if (!platform::create_directories(lock_path.parent_path())) return fail_code(kStateDirectoryFailed);
    auto folder = secure_maintenance_directory(environment);
    if (!folder) return folder.failure();

    // From here every failure drops the handles opened so far.
    auto lock_file = platform::open_lock_file_entry(lock_path);
    if (!lock_file) return fail_code(kLockOpenFailed);
    auto information = platform::file_information_by_handle(*lock_file);
    if (!information) return fail_code(kLockMetadataFailed);
    if (information->attributes & platform::winproc::kFileAttributeReparsePoint) return fail_code(kReparseTargetRejected);

    const auto deadline = clock.steady_now() + kStoreLockWait;
    for (;;) {
        if (platform::try_lock_first_byte(*lock_file)) {
            return CacheClearStoreLock(std::move(lock_file).value(), std::move(folder).value());
        }
        if (clock.steady_now() >= deadline) return fail_code(kStateBusy);
        sleeper.sleep_for(kStoreLockRetry);
    }
}

void release_cache_clear_store_lock(CacheClearStoreLock lock) { lock.release(); }

}  // namespace pyrrox::cache_clear
