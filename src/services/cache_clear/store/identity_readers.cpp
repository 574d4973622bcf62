/*
 * Reads identities through open handles and answers an empty optional for something that is not
 * there, so callers can tell absence from a failed look. The folder reader checks the path first
 * and then the handle it opened. The process reader that takes an id opens a handle and passes it
 * to the one that works on a handle. The path and deadline helpers stand alone, and no state is
 * kept between calls.
 */
#include "services/cache_clear/store/identity_readers.h"

#include "platform/file_security.h"
#include "platform/win32_error.h"
#include "vocabulary/utf16.h"

namespace pyrrox::cache_clear {
namespace {

namespace winproc = platform::winproc;

}  // namespace

Result<std::optional<DirectoryIdentity>> read_directory_identity(const platform::Path& path) {
    auto metadata = platform::link_metadata(path);
    if (!metadata) {
        if (platform::is_not_found(metadata.failure())) return std::optional<DirectoryIdentity>{};
        return fail_code(kDirectoryUnreadable);
    }
    if (!metadata->is_directory || metadata->is_symlink) return fail_code(kDirectoryNotOwned);
    auto folder = platform::open_entry_for_attributes(path);
    if (!folder) return fail_code(kDirectoryIdentityFailed);
    auto information = platform::file_information_by_handle(*folder);
    // The path may name something else since the look above, so the link test is repeated on the
    // very handle the identity is taken from.
    if (!information || (information->attributes & winproc::kFileAttributeReparsePoint)) {
        return fail_code(kDirectoryIdentityFailed);
    }
    DirectoryIdentity identity;
    identity.volume = information->volume_serial;
    identity.file_id = information->file_index;
    return std::optional<DirectoryIdentity>{identity};
}

namespace {

// A read between the two looks failed: a process that has exited meanwhile is
// gone (its image may go before its exit code does), any other is `code`.
Result<std::optional<ProcessBirth>> unless_exited(const winproc::ProcessHandleW& process, ErrorCode code) {
    auto exit = winproc::get_exit_code_process(process);
    if (!exit) return fail_code(kProcessExitUnknown);
    if (*exit != winproc::kStillActive) return std::optional<ProcessBirth>{};
    return fail_code(code);
}

}  // namespace

// The open handle keeps referring to the same process even after it exits, so the reads cannot mix
// two processes that had the same id one after the other.
Result<std::optional<ProcessBirth>> read_process_birth_identity(const winproc::ProcessHandleW& process) {
    using Answer = std::optional<ProcessBirth>;
    auto first = winproc::get_exit_code_process(process);
    if (!first) return fail_code(kProcessExitUnknown);
    if (*first != winproc::kStillActive) return Answer{};
    auto times = winproc::get_process_times(process);
    if (!times) return unless_exited(process, kProcessBirthUnknown);
    auto image = winproc::query_full_process_image_name(process);
    if (!image) return unless_exited(process, kProcessImageUnknown);
    // The image and the time belong to a process still running after both were read.
    auto second = winproc::get_exit_code_process(process);
    if (!second) return fail_code(kProcessExitUnknown);
    if (*second != winproc::kStillActive) return Answer{};
    // Tested after the second look, so a process that has exited gives an empty answer whatever
    // its image text was.
    if (!utf16::is_valid_utf8(*image)) return fail_code(kProcessImageInvalid);
    return Answer{ProcessBirth{std::move(image).value(), times->creation_time}};
}

Result<std::optional<ProcessBirth>> read_cache_clear_process_identity(std::uint32_t pid) {
    auto process = winproc::open_process(winproc::kProcessQueryLimitedInformation, false, pid);
    if (!process) {
        // Only this error means that no such process exists. Any other, such as access denied,
        // leaves open whether it runs and must stay a failure.
        if (process.failure().os_code == static_cast<int>(platform::kErrorInvalidParameter)) {
            return std::optional<ProcessBirth>{};
        }
        return fail_code(kProcessIdentityUnknown);
    }
    return read_process_birth_identity(*process);
}

Result<std::string> canonicalize_webview_path(std::string_view windows_path) {
    auto file = winproc::create_file_for_query(windows_path);
    if (!file) return fail_code(kWebviewPathUnreadable);
    auto final_path = winproc::get_final_path_name_by_handle(*file);
    if (!final_path) return fail_code(kWebviewPathUnreadable);
    std::string_view text = *final_path;
    // "\\?\C:\data" becomes "C:\data". `text` is only a view into `final_path`, so dropping the
    // prefix copies nothing until `plain` is made.
    constexpr std::string_view kVerbatim = "\\\\?\\";
    while (text.substr(0, kVerbatim.size()) == kVerbatim) text.remove_prefix(kVerbatim.size());
    std::string plain(text);
    for (char& c : plain) {
        if (c == '/') c = '\\';
    }
    return plain;
}

Result<void> check_cache_clear_deadline(std::chrono::steady_clock::time_point deadline, const Clock& clock) {
    // The steady clock is used, so setting the system time neither shortens nor extends a
    // deadline.
    if (clock.steady_now() >= deadline) return fail_code(kDeadlineExceeded);
    return success();
}

}  // namespace pyrrox::cache_clear
