// Process identity for the decision to stop a process: whether a pid still
// names a running process and which (image path and creation time), read so
// that a process ending in between reads as gone, never as an error; and the
// comparison form of the paths it is checked against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/process_calls.h"
#include "services/state/startup_recovery/process_identity.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// Image path and creation time; the caller keeps the pid beside it.
using ProcessIdentity = startup_recovery::ProcessImageInfo;

// Nothing when no process has the pid or it has exited (also while being
// read); "running process identity unavailable pid=<pid>: <error>" when it
// cannot be opened for another reason, or the identity read's own failure.
// Every failure keeps the system call's codes (access denied: os_code 5).
Result<std::optional<ProcessIdentity>> read_running_process_identity(std::uint32_t pid);

// Whether the process's exit code is still STILL_ACTIVE (259);
// "GetExitCodeProcess failed pid=<pid>: <error>".
Result<bool> is_process_still_active(const platform::winproc::ProcessHandleW& process, std::uint32_t pid);

// The form in which two Windows paths are compared: the final path (links
// followed) when the file can be opened, else the path as given; without any
// leading "\\?\", "/" as "\", ASCII letters in lower case.
std::string normalize_core_path(std::string_view windows_path);

// Byte-equal after folding ASCII letters.
bool paths_equal_ignore_case(std::string_view a, std::string_view b);

// The file system's own name of a file, links followed ("\\?\C:\..."): of a
// Windows path as processes report it, or of a path of this system's own.
Result<std::string> canonical_windows_path(std::string_view windows_path);
Result<std::string> canonical_windows_path(const platform::Path& path);

}  // namespace pyrrox::kernel_process
