/*
 * Small helpers that open and check a folder, resolve the active profile's path and move a
 * deadline along. They share no state, and only the deadline check changes its argument.
 */
#include "services/cache_clear/startup/startup_folders.h"

#include "platform/file_security.h"
#include "platform/process_calls.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/target_rules.h"

namespace pyrrox::cache_clear_startup {

namespace winproc = platform::winproc;

// The entry is opened first and judged through its handle, so the attributes belong to the very
// entry that is returned, even if the path comes to name another.
Result<platform::File> open_directory_no_follow(const platform::Path& path) {
    auto folder = platform::open_entry_for_attributes(path);
    if (!folder) return fail_code(cache_clear::kDirectoryIdentityFailed);
    auto information = platform::file_information_by_handle(*folder);
    if (!information) return fail_code(cache_clear::kDirectoryUnreadable);
    const bool directory = information->attributes & winproc::kFileAttributeDirectory;
    // A link to a folder can carry the directory attribute too, so that bit alone does not settle
    // it.
    const bool link = information->attributes & winproc::kFileAttributeReparsePoint;
    if (!directory || link) return fail_code(cache_clear::kDirectoryNotOwned);
    return std::move(folder).value();
}

Result<std::optional<platform::Path>> active_profile_path(const cache_clear::CacheClearEnvironment& environment,
                                                          const cache_clear::Store& store) {
    if (!store.active_profile) return std::optional<platform::Path>{};
    auto folder = cache_clear::resolve_cache_clear_target_path(environment,
                                                               cache_clear::Target::generation(*store.active_profile));
    if (!folder) return folder.failure();
    return std::optional<platform::Path>{std::move(folder).value()};
}

Result<std::chrono::steady_clock::time_point> check_startup_deadline(StartupDeadline& deadline,
                                                                     std::chrono::steady_clock::time_point now) {
    // A check passed at 100 s sets the limit to 115 s. One at 114 s moves it to 129 s, counted
    // from now, while one at 115 s expires it and later calls fail too.
    if (deadline.expired || now >= deadline.at) {
        deadline.expired = true;
        return fail_code(kStartupTimeout);
    }
    deadline.at = now + kStartupDeadlineStep;
    return deadline.at;
}

}  // namespace pyrrox::cache_clear_startup
