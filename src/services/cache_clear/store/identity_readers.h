// What a cache clear decides by before it deletes or waits for anything: the
// identity of a folder (volume serial and file index, read without following
// a link), the birth of a process (its image and creation time, read between
// two looks that it still runs), the canonical path of the WebView2 data
// folder, and whether a deadline has passed. Failures are bare codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "platform/files.h"
#include "platform/process_calls.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr ErrorCode kDirectoryUnreadable{"cache_clear_directory_unreadable"};
inline constexpr ErrorCode kDirectoryNotOwned{"cache_clear_directory_not_owned"};
inline constexpr ErrorCode kDirectoryIdentityFailed{"cache_clear_directory_identity_failed"};
inline constexpr ErrorCode kProcessIdentityUnknown{"cache_clear_process_identity_unknown"};
inline constexpr ErrorCode kProcessExitUnknown{"cache_clear_process_exit_unknown"};
inline constexpr ErrorCode kProcessBirthUnknown{"cache_clear_process_birth_unknown"};
inline constexpr ErrorCode kProcessImageUnknown{"cache_clear_process_image_unknown"};
inline constexpr ErrorCode kProcessImageInvalid{"cache_clear_process_image_invalid"};
inline constexpr ErrorCode kWebviewPathUnreadable{"cache_clear_webview_path_unreadable"};
inline constexpr ErrorCode kDeadlineExceeded{"cache_clear_deadline_exceeded"};

// None when nothing has that name. A file or a link is "not owned"; a link
// swapped in between the first look and the open fails the identity.
Result<std::optional<DirectoryIdentity>> read_directory_identity(const platform::Path& path);

struct ProcessBirth {
    std::string image_path;          // Windows text
    std::uint64_t creation_time = 0;  // file-time count
    bool operator==(const ProcessBirth&) const = default;
};

// None when the process has exited (before the first look or by the second).
// The handle stays the caller's.
Result<std::optional<ProcessBirth>> read_process_birth_identity(const platform::winproc::ProcessHandleW& process);
// None when no process has that id (ERROR_INVALID_PARAMETER) or it has exited.
Result<std::optional<ProcessBirth>> read_cache_clear_process_identity(std::uint32_t pid);

// The existing entry's final path, links resolved, every leading "\\?\"
// removed and "/" made "\"; letter case as the file system keeps it.
Result<std::string> canonicalize_webview_path(std::string_view windows_path);

// A deadline equal to now has passed.
Result<void> check_cache_clear_deadline(std::chrono::steady_clock::time_point deadline,
                                        const Clock& clock = system_clock());

}  // namespace pyrrox::cache_clear
