// The identity of a running process: its image path and its creation time. With
// the pid, the creation time tells a process apart from a later one that got
// the same pid.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process_calls.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_recovery {

struct ProcessImageInfo {
    std::string image_path;          // the Win32 path of the executable
    std::uint64_t creation_time = 0;  // file-time count; 0 is passed on as it is
    bool operator==(const ProcessImageInfo&) const = default;
};

// Reads both through a handle the caller holds (and keeps). Failures:
// "QueryFullProcessImageNameW failed pid=<pid>: <error>",
// "GetProcessTimes failed pid=<pid>: <error>", with the call's codes.
Result<ProcessImageInfo> query_process_image_and_times(const platform::winproc::ProcessHandleW& process,
                                                       std::uint32_t pid);

// Opens the process for a limited query and reads it; a pid that names no
// process, or one this process may not open, gives "OpenProcess query failed pid=<pid>".
Result<ProcessImageInfo> query_process_identity(std::uint32_t pid);

}  // namespace pyrrox::startup_recovery
