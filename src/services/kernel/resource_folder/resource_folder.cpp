#include "services/kernel/resource_folder/resource_folder.h"

#include "platform/process.h"
#include "vocabulary/text.h"

namespace pyrrox::resource_folder {

namespace {

// "binaries" counts whatever it is: a plain file of that name is the resource
// folder too, so every file looked for below it is missing, never taken from
// the folder around it.
platform::Path binaries_or_self(const platform::Path& folder) {
    platform::Path binaries = folder / "binaries";
    return platform::file_metadata(binaries) ? binaries : folder;
}

}  // namespace

Result<platform::Path> resolve_resource_binaries_dir(const std::optional<platform::Path>& base) {
    if (base) return binaries_or_self(*base);
    auto executable = platform::current_executable_path();
    if (!executable) return executable.failure();
    if (!executable->has_parent_path() || executable->parent_path() == *executable) {
        return fail("executable parent directory unavailable");
    }
    return binaries_or_self(executable->parent_path());
}

std::set<std::string, std::less<>> list_shipped_rule_sets(const platform::Path& resource_dir) {
    std::set<std::string, std::less<>> tags;
    auto entries = platform::list_directory(resource_dir / "sing-box-rule-set");
    if (!entries) return tags;
    for (const auto& entry : *entries) {
        if (!entry.metadata || !entry.metadata->is_regular) continue;
        std::string name = entry.path.filename().string();
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".srs") != 0) continue;
        std::string tag = name.substr(0, name.size() - 4);
        if (text::starts_with(tag, "geosite-") || text::starts_with(tag, "geoip-")) tags.insert(std::move(tag));
    }
    return tags;
}

}  // namespace pyrrox::resource_folder
