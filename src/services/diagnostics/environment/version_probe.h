// The kernel's own word on its version: the open executable run once as
// "<kernel> version" with no window, standard input the null device and both
// outputs piped, bounded in time; the first token of its first output line
// that starts with a digit and holds a "." is the version. The launch is
// recorded in the process launch audit before the start.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_environment {

inline constexpr std::chrono::milliseconds kVersionProbeTimeout{10000};
inline constexpr std::chrono::milliseconds kVersionProbePollStep{10};
// Standard output kept; standard error is drained and dropped.
inline constexpr std::size_t kVersionOutputLimit = 64 * 1024;
inline constexpr const char* kVersionProbePurpose = "diagnostics.sing-box-version";

struct VersionProbeTiming {
    const Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    std::chrono::milliseconds timeout = kVersionProbeTimeout;
};

// The version, or the failure text: the start's own error, "sing-box version
// command failed: exit code: N" (hexadecimal "0x…" with the high bit set),
// "sing-box version command timed out after N ms" (the child ended), or
// "sing-box version output missing semantic version". `image` is the file
// that runs.
Result<std::string> probe_kernel_version(const platform::Path& kernel, const platform::File& image,
                                         const VersionProbeTiming& timing);

// The version token of the output (decoded as UTF-8, invalid bytes U+FFFD):
// the first line without its line end, trimmed and split at white space.
std::optional<std::string> version_from_output(std::string_view output);

}  // namespace pyrrox::diagnostic_environment
