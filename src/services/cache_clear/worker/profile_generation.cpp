#include "services/cache_clear/worker/profile_generation.h"

#include <string>
#include <vector>

#include "platform/file_security.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"

namespace pyrrox::cache_clear_worker {
namespace {

using cache_clear::Target;

// The folder with every missing folder above it, each made by one
// CreateDirectoryW from the top down; a name already taken is fine only when
// it is a folder.
Result<void> create_folder_with_parents(const platform::Path& folder) {
    std::vector<platform::Path> missing;
    for (platform::Path at = folder; !at.empty() && at != at.parent_path(); at = at.parent_path()) {
        auto existing = platform::link_metadata(at);
        if (existing) {
            if (!existing->is_directory || existing->is_symlink) return fail_code(kNewProfileFailed);
            break;
        }
        if (!platform::is_not_found(existing.failure())) return fail_code(kNewProfileFailed);
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        auto made = platform::create_new_directory(*it);
        if (made) continue;
        if (!platform::is_already_exists(made.failure())) return fail_code(kNewProfileFailed);
        auto raced = platform::link_metadata(*it);
        if (!raced || !raced->is_directory || raced->is_symlink) return fail_code(kNewProfileFailed);
    }
    return success();
}

}  // namespace

Result<platform::Path> create_reserved_profile_generation(const cache_clear::CacheClearEnvironment& environment,
                                                          std::string_view generation_id) {
    auto read = cache_clear::read_cache_clear_state(environment);
    if (!read) return read.failure();
    const cache_clear::Store& store = read->store;
    const bool reserved = store.operation && store.operation->id == generation_id &&
                          store.active_profile != std::optional<std::string>(std::string(generation_id));
    if (!reserved) return fail_code(kGenerationNotReserved);

    auto folder = cache_clear::resolve_cache_clear_target_path(environment, Target::generation(std::string(generation_id)));
    if (!folder) return folder.failure();
    if (auto root = create_folder_with_parents(environment.local_app_data / cache_clear::kGenerationsFolder); !root) {
        return root.failure();
    }
    if (auto made = platform::create_new_directory(*folder); !made) return fail_code(kNewProfileFailed);

    auto identity = cache_clear::read_directory_identity(*folder);
    if (!identity) return identity.failure();
    if (!*identity) return fail_code(kNewProfileMissing);
    return *folder;
}

}  // namespace pyrrox::cache_clear_worker
