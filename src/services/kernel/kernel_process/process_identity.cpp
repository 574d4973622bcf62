/*
 * Answers whether a pid still names a running process and which image it runs, and brings Windows
 * paths into a form that can be compared. The identity read opens the process once and checks on
 * that same handle, before and after the query, that it is still active.
 */
#include "services/kernel/kernel_process/process_identity.h"

#include "platform/win32_error.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_process {

namespace winproc = platform::winproc;

namespace {

// The system's failure under a text of our own, keeping the codes callers decide on.
Error prefixed(const std::string& text, const Error& cause) {
    return fail(cause.code, text + cause.message, cause.os_code);
}

}  // namespace

Result<bool> is_process_still_active(const winproc::ProcessHandleW& process, std::uint32_t pid) {
    auto code = winproc::get_exit_code_process(process);
    if (!code) return prefixed("GetExitCodeProcess failed pid=" + std::to_string(pid) + ": ", code.failure());
    return *code == winproc::kStillActive;
}

Result<std::optional<ProcessIdentity>> read_running_process_identity(std::uint32_t pid) {
    auto process = winproc::open_process(winproc::kProcessQueryLimitedInformation, false, pid);
    if (!process) {
        const int code = process.failure().os_code;
        // Windows reports an invalid parameter when no process has the pid, so these codes mean
        // gone. Any other, such as access denied, is passed on as a failure, since a process may
        // well be there.
        if (code == static_cast<int>(platform::kErrorInvalidParameter) ||
            code == static_cast<int>(platform::kErrorNotFound)) {
            return std::optional<ProcessIdentity>{};
        }
        return prefixed("running process identity unavailable pid=" + std::to_string(pid) + ": ", process.failure());
    }
    auto active = is_process_still_active(*process, pid);
    if (!active) return active.failure();
    if (!*active) return std::optional<ProcessIdentity>{};
    auto identity = startup_recovery::query_process_image_and_times(*process, pid);
    if (!identity) {
        // A process that ended meanwhile may no longer give its image: it is gone, not unreadable.
        auto still = is_process_still_active(*process, pid);
        // Only a confirmed exit turns the failure into "gone"; if the process still runs, or this
        // check fails too, the caller gets the identity's own error.
        if (still && !*still) return std::optional<ProcessIdentity>{};
        return identity.failure();
    }
    // It may have ended while being read: then its identity no longer counts.
    active = is_process_still_active(*process, pid);
    if (!active) return active.failure();
    if (!*active) return std::optional<ProcessIdentity>{};
    return std::optional<ProcessIdentity>{std::move(identity).value()};
}

// Never fails: a file that cannot be opened keeps the path as given. For such a file
// "\\?\C:/Apps/Core.EXE" loses its prefix, then becomes "C:\Apps\Core.EXE" and last
// "c:\apps\core.exe".
std::string normalize_core_path(std::string_view windows_path) {
    std::string text(windows_path);
    if (auto file = winproc::create_file_for_query(windows_path)) {
        if (auto final_path = winproc::get_final_path_name_by_handle(*file)) text = std::move(final_path).value();
    }
    constexpr std::string_view kVerbatim = "\\\\?\\";
    std::size_t start = 0;
    while (text.compare(start, kVerbatim.size(), kVerbatim) == 0) start += kVerbatim.size();
    // Erased in one go after counting, so a prefix that is repeated goes entirely.
    text.erase(0, start);
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text::ascii_lower(text);
}

bool paths_equal_ignore_case(std::string_view a, std::string_view b) { return text::equals_ascii_ci(a, b); }

// Unlike normalize_core_path, this reports a file that cannot be opened and leaves the prefix and
// letter case as the system gives them.
Result<std::string> canonical_windows_path(std::string_view windows_path) {
    auto file = winproc::create_file_for_query(windows_path);
    if (!file) return file.failure();
    return winproc::get_final_path_name_by_handle(*file);
}

Result<std::string> canonical_windows_path(const platform::Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    return winproc::get_final_path_name_by_handle(*file);
}

}  // namespace pyrrox::kernel_process
