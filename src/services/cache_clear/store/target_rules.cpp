#include "services/cache_clear/store/target_rules.h"

#include <string>
#include <vector>

#include "foundation/app_paths.h"
#include "platform/file_security.h"
#include "services/cache_clear/maintenance_folder/maintenance_folder.h"
#include "vocabulary/uuid.h"

namespace pyrrox::cache_clear {
namespace {

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A Windows path's names after its verbatim prefix, "." left out, letter case
// folded: the file system matches names without regard to case, so the
// overlap test does too (a false overlap only refuses a target).
std::vector<std::string> folded_components(std::string_view text) {
    if (text.starts_with("\\\\?\\")) text.remove_prefix(4);
    std::vector<std::string> names;
    std::string name;
    auto flush = [&] {
        if (!name.empty() && name != ".") names.push_back(name);
        name.clear();
    };
    for (char c : text) {
        if (c == '\\' || c == '/') flush();
        else name.push_back(fold_ascii(c));
    }
    flush();
    return names;
}

bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    if (prefix.size() > path.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (path[i] != prefix[i]) return false;
    }
    return true;
}

std::string_view folder_of(TargetKind kind) {
    switch (kind) {
        case TargetKind::OriginalWebview: return kOriginalWebviewFolder;
        case TargetKind::AppCache: return kAppCacheFolder;
        case TargetKind::LegacyAppCache: return kLegacyAppCacheFolder;
        case TargetKind::Generation: return kGenerationsFolder;
    }
    return kOriginalWebviewFolder;
}

}  // namespace

platform::Path cache_clear_maintenance_dir(const platform::Path& roaming_app_data) {
    return roaming_app_data / app_paths::kClientFolder / app_paths::kMaintenanceFolder;
}

Result<void> check_cache_clear_generation_id(std::string_view text) {
    auto parsed = uuid::parse_uuid(text);
    if (!parsed || uuid::to_canonical_text(*parsed) != text) return fail_code(kInvalidGeneration);
    return success();
}

Result<void> check_cache_clear_process_owner(std::uint32_t pid, std::uint64_t creation_time) {
    if (pid == 0 || creation_time == 0) return fail_code(kProcessOwnerInvalid);
    return success();
}

namespace {

Result<platform::Path> target_folder(const CacheClearEnvironment& environment, const Target& target, bool look_at_disk) {
    if (target.kind == TargetKind::Generation) {
        if (auto id = check_cache_clear_generation_id(target.id); !id) return id.failure();
    }
    platform::Path folder = environment.local_app_data / std::string(folder_of(target.kind));
    if (target.kind == TargetKind::Generation) folder /= target.id;

    const std::string root_text = platform::windows_path_text(environment.local_app_data);
    const std::string folder_text = platform::windows_path_text(folder);
    auto scope = look_at_disk ? check_cache_clear_path_scope(root_text, folder_text)
                              : check_cache_clear_path_shape(root_text, folder_text);
    if (!scope) return scope.failure();

    const auto folder_names = folded_components(folder_text);
    const auto maintenance_names =
        folded_components(platform::windows_path_text(cache_clear_maintenance_dir(environment.roaming_app_data)));
    if (starts_with_components(folder_names, maintenance_names) ||
        starts_with_components(maintenance_names, folder_names)) {
        return fail_code(kTargetOverlapsMetadata);
    }
    return folder;
}

}  // namespace

Result<platform::Path> resolve_cache_clear_target_path(const CacheClearEnvironment& environment, const Target& target) {
    return target_folder(environment, target, true);
}

Result<platform::Path> cache_clear_target_folder(const CacheClearEnvironment& environment, const Target& target) {
    return target_folder(environment, target, false);
}

}  // namespace pyrrox::cache_clear
