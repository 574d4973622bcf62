// Finding the kernel executable `sing-box.exe`, and the texts of its runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

inline constexpr std::string_view kKernelExecutableName = "sing-box.exe";
inline constexpr std::string_view kResourceFolderName = "binaries";

// The two places in a folder where the current kernel may live, in the order
// they are tried: "<dir>\binaries\sing-box.exe", then "<dir>\sing-box.exe".
std::vector<platform::Path> core_binary_candidates(const platform::Path& dir);

// The kernel executable: the first candidate that exists in the given folder,
// or without one in the installation folder (`current_installation_dir()`: the
// running executable's own unless a process points it elsewhere). Nothing else is
// searched: not the parent folder, not the working directory, where a file
// could be planted. When none exists, "binaries\sing-box.exe" in that folder,
// unchecked (callers test for it); the empty path when the executable's folder
// cannot be told, which names no file.
platform::Path resolve_kernel_binary(const std::optional<platform::Path>& resource_dir);

// The folder holding the executable, the working folder of every kernel run;
// "sing-box binary parent directory unavailable" when the path has none.
Result<platform::Path> kernel_binary_parent_dir(const platform::Path& executable);

// A process exit status as the system words it: "exit code: 1", or with the
// most significant bit set (a crash) "exit code: 0xc0000005".
std::string exit_status_text(std::uint32_t code);

}  // namespace pyrrox::kernel_process
