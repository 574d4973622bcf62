#include "services/diagnostics/environment/resource_lookup.h"

#include <vector>

#include "platform/process.h"

namespace pyrrox::diagnostic_environment {

std::optional<platform::Path> find_resource_file(const std::optional<std::string>& resource_dir,
                                                 std::span<const std::string_view> names,
                                                 const std::optional<platform::Path>& executable) {
    std::vector<platform::Path> folders;
    if (resource_dir && !resource_dir->empty()) {
        const platform::Path folder(*resource_dir);
        folders.push_back(folder);
        folders.push_back(folder / "binaries");
    }
    if (executable && executable->has_parent_path()) {
        const platform::Path folder = executable->parent_path();
        folders.push_back(folder);
        folders.push_back(folder / "binaries");
    }
    for (const platform::Path& folder : folders) {
        for (std::string_view name : names) {
            platform::Path candidate = folder / platform::Path(std::string(name));
            if (platform::file_metadata(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<platform::Path> find_resource_file(const std::optional<std::string>& resource_dir,
                                                 std::span<const std::string_view> names) {
    auto executable = platform::current_executable_path();
    return find_resource_file(resource_dir, names,
                              executable ? std::optional<platform::Path>(*executable) : std::nullopt);
}

}  // namespace pyrrox::diagnostic_environment
