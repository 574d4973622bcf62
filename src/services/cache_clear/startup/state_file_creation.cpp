/*
 * Makes the state file from a finished temporary file and a move that refuses to replace, then
 * turns the outcome of that move into success, a concurrent change or a creation failure.
 */
#include "services/cache_clear/startup/state_file_creation.h"

#include <filesystem>

#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_lock.h"

namespace pyrrox::cache_clear_startup {

Result<void> create_cache_clear_state_file(const platform::Path& state_path, std::string_view text) {
    // A bare name lies in the current directory; only a root has no folder.
    if (!state_path.has_filename()) return fail_code(cache_clear::kStateDirectoryFailed);
    platform::Path folder = state_path.parent_path();
    // A bare name such as "state.json" has an empty parent, so the folder becomes the current
    // directory and the temporary file lands beside its target.
    if (folder.is_relative()) {
        std::error_code failed;
        folder = std::filesystem::current_path(failed) / folder;
        if (failed) return fail_code(kStateCreateFailed);
    }
    auto temp = cache_clear::write_new_temp_file(folder, text);
    if (!temp) return fail_code(kStateCreateFailed);
    auto moved = platform::move_file_no_replace_write_through(*temp, folder / state_path.filename());
    if (moved) return success();
    (void)platform::remove_file(*temp);
    // `moved` still holds the move's failure, because the result of the removal is dropped.
    if (platform::is_already_exists(moved.failure())) return fail_code(cache_clear::kStateConcurrentChange);
    return fail_code(kStateCreateFailed);
}

}  // namespace pyrrox::cache_clear_startup
