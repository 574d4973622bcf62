/*
 * Picks the kernel's path by probing a fixed list of places in one folder, and supplies the
 * working folder and exit wording that a kernel run needs.
 */
#include "services/kernel/kernel_process/kernel_binary.h"

#include <cstdio>

#include "services/kernel/kernel_process/installation_dir.h"

namespace pyrrox::kernel_process {

std::vector<platform::Path> core_binary_candidates(const platform::Path& dir) {
    return {dir / kResourceFolderName / kKernelExecutableName, dir / kKernelExecutableName};
}

platform::Path resolve_kernel_binary(const std::optional<platform::Path>& resource_dir) {
    std::optional<platform::Path> root = resource_dir;
    if (!root) {
        auto installation = current_installation_dir();
        if (!installation) return {};
        root = std::move(installation).value();
    }
    for (const auto& candidate : core_binary_candidates(*root)) {
        if (platform::file_metadata(candidate)) return candidate;
    }
    return *root / kResourceFolderName / kKernelExecutableName;
}

Result<platform::Path> kernel_binary_parent_dir(const platform::Path& executable) {
    platform::Path parent = executable.parent_path();
    // A bare file name has an empty parent and a root is its own parent; neither gives a working
    // folder.
    if (parent.empty() || parent == executable) return fail("sing-box binary parent directory unavailable");
    return parent;
}

std::string exit_status_text(std::uint32_t code) {
    // The top bit picks the form: 1 gives "exit code: 1", while 3221225477 has it set and gives
    // "exit code: 0xc0000005".
    if ((code & 0x80000000U) == 0) return "exit code: " + std::to_string(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    return std::string("exit code: 0x") + hex;
}

}  // namespace pyrrox::kernel_process
