// The log folder (%APPDATA%\pyrrox-desktop\logs): fresh unique file names for
// callers, and retention that keeps the folder bounded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vocabulary/result.h"
#include "platform/files.h"

namespace pyrrox::log_files {

inline constexpr std::size_t kMaxFiles = 40;
inline constexpr std::uint64_t kMaxBytes = 64ULL * 1024 * 1024;

Result<platform::Path> log_directory();

// A new path in the log folder (the file is not created); trims the folder first.
Result<platform::Path> create_timestamped_log_file(std::string_view prefix);

// The prefix as it appears in names: every character but ASCII letters, digits
// and '-' becomes '_'; an empty prefix is "unknown".
std::string sanitize_prefix(std::string_view prefix);

// Deletes what does not fit the limits, newest files kept first. Best effort.
void apply_retention(const platform::Path& folder);

// The next value of the process-wide name counter (shared with the crash path).
std::uint64_t next_counter();

}  // namespace pyrrox::log_files
