// Windows' process calls in their own terms: OpenProcess and what a process
// handle serves (exit code, waits, termination, image name, times), the
// Toolhelp process snapshot, and the final path of an open file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::winproc {

inline constexpr std::uint32_t kStillActive = 259;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr std::uint32_t kProcessTerminate = 0x0001;
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;
inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;

// A process handle: the process as it was when opened (pid and creation time)
// and, as Windows' handle keeps the process object, a hold on it from which
// its exit code can be read at any time after it has ended (copies share it).
class ProcessHandleW {
public:
    const ProcessIdentity& identity() const { return identity_; }
    // The descriptor that holds the process, -1 where the system gave none.
    int hold() const { return hold_ ? hold_->descriptor() : -1; }

private:
    friend Result<ProcessHandleW> open_process(std::uint32_t, bool, std::uint32_t);
    ProcessIdentity identity_;
    std::shared_ptr<const File> hold_;
};

// OpenProcess: ERROR_INVALID_PARAMETER (87) for a pid that names no process.
Result<ProcessHandleW> open_process(std::uint32_t desired_access, bool inherit_handle, std::uint32_t pid);
// GetExitCodeProcess: 259 while the process runs. Once it has ended, the
// TerminateProcess code, else the code the handle's hold kept, whoever
// collected the process and whenever; where the system keeps no code on a
// hold, the code its parent collected (processes.json) or the zombie's. An
// ended process of unknown code is a failure.
Result<std::uint32_t> get_exit_code_process(const ProcessHandleW& process);
// WaitForSingleObject on a process: 0 when it has ended, 258 when `ms` passed.
std::uint32_t wait_for_single_object(const ProcessHandleW& process, std::uint32_t ms);
// TerminateProcess: SIGKILL at once (no chance to clean up); its exit code is `exit_code` from then on.
Result<void> terminate_process(const ProcessHandleW& process, std::uint32_t exit_code);
// QueryFullProcessImageNameW (flags 0): the image's Windows path.
Result<std::string> query_full_process_image_name(const ProcessHandleW& process);

struct ProcessTimes {
    std::uint64_t creation_time = 0;  // file-time counts
    std::uint64_t exit_time = 0;      // 0 while running
    std::uint64_t kernel_time = 0;    // 100 ns units
    std::uint64_t user_time = 0;
};
Result<ProcessTimes> get_process_times(const ProcessHandleW& process);

// NtQueryInformationProcess with ProcessCommandLineInformation: the
// process's command line as a UNICODE_STRING (64-bit layout: length and
// maximum length in bytes, padding, the address of the characters) followed
// by its UTF-16 text and a terminating zero, all in the caller's buffer.
inline constexpr std::uint32_t kProcessCommandLineInformation = 60;
inline constexpr std::uint32_t kStatusSuccess = 0;
inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;
inline constexpr std::uint32_t kStatusInvalidInfoClass = 0xC0000003;
inline constexpr std::uint32_t kStatusInfoLengthMismatch = 0xC0000004;
inline constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;
inline constexpr std::uint32_t kStatusProcessIsTerminating = 0xC000010A;

struct UnicodeString {
    std::uint16_t length = 0;          // bytes, without a terminating zero
    std::uint16_t maximum_length = 0;  // bytes
    std::uint32_t padding = 0;
    std::uint64_t buffer = 0;          // the characters' address
};
static_assert(sizeof(UnicodeString) == 16);

// The NTSTATUS. A buffer smaller than the information gives
// STATUS_INFO_LENGTH_MISMATCH with the size it needs in `return_length`
// (the size query: no buffer, length 0); success writes the information and
// its size. A command line longer than a UNICODE_STRING holds gives
// STATUS_UNSUCCESSFUL, an ended process STATUS_PROCESS_IS_TERMINATING.
std::uint32_t nt_query_information_process(const ProcessHandleW& process, std::uint32_t information_class,
                                           void* information, std::uint32_t length, std::uint32_t* return_length);

// CommandLineToArgvW's answer: `argc` zero-terminated UTF-16 arguments, the
// program's name first; LocalFree is its end.
class ArgvW {
public:
    ArgvW(ArgvW&&) noexcept = default;
    ArgvW(const ArgvW&) = delete;
    ArgvW& operator=(const ArgvW&) = delete;
    int argc() const { return static_cast<int>(pointers_.size()); }
    const char16_t* const* argv() const { return pointers_.data(); }

private:
    friend Result<ArgvW> command_line_to_argv_w(const char16_t* command_line);
    ArgvW() = default;
    std::vector<std::u16string> storage_;  // the pointers point into it
    std::vector<const char16_t*> pointers_;
};
// CommandLineToArgvW: the program's name by its own rule (a quoted name runs
// to the next quote, else to the first blank or tab), the rest by the
// parameter rules of split_windows_parameters. An empty command line gives
// this process's executable path alone, as on Windows. A null text fails
// with ERROR_INVALID_PARAMETER.
Result<ArgvW> command_line_to_argv_w(const char16_t* command_line);

inline constexpr std::uint32_t kTh32csSnapProcess = 0x2;
// PROCESSENTRY32W.
struct ProcessEntry32W {
    std::uint32_t dw_size = sizeof(ProcessEntry32W);
    std::uint32_t cnt_usage = 0;
    std::uint32_t th32_process_id = 0;
    std::uintptr_t th32_default_heap_id = 0;
    std::uint32_t th32_module_id = 0;
    std::uint32_t cnt_threads = 0;
    std::uint32_t th32_parent_process_id = 0;
    std::int32_t pc_pri_class_base = 8;
    std::uint32_t dw_flags = 0;
    std::array<char16_t, 260> sz_exe_file{};
};

// CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS) with Process32FirstW / Process32NextW.
class ProcessSnapshot {
public:
    // Process32FirstW / Process32NextW: false past the last entry
    // (ERROR_NO_MORE_FILES) or when the call fails (the fault table's
    // Process32NextW); `last_error` is then GetLastError's answer.
    bool first(ProcessEntry32W* entry);
    bool next(ProcessEntry32W* entry);
    std::uint32_t last_error() const { return last_error_; }

private:
    friend Result<ProcessSnapshot> create_toolhelp32_snapshot(std::uint32_t, std::uint32_t);
    bool advance(ProcessEntry32W* entry);
    std::vector<ProcessEntry32W> entries_;
    std::size_t at_ = 0;
    std::uint32_t last_error_ = 0;
};
Result<ProcessSnapshot> create_toolhelp32_snapshot(std::uint32_t flags, std::uint32_t pid);

// EnumProcesses: the ids of the running processes written into `ids`, as
// many as `room_bytes` holds; the bytes written. An answer that fills the
// room may have left ids out: the caller asks again with more room.
Result<std::uint32_t> enum_processes(std::uint32_t* ids, std::uint32_t room_bytes);

// CreateFileW on a Windows path for a look at the file itself: no access
// rights asked and FILE_FLAG_BACKUP_SEMANTICS, so a folder opens too and the
// file's permissions do not matter. Links are followed. A path that names
// nothing fails with ERROR_FILE_NOT_FOUND (2) or ERROR_PATH_NOT_FOUND (3).
Result<File> create_file_for_query(std::string_view windows_path);

inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
// GetFileAttributesW: the attributes of the entry itself (a link is a reparse
// point, a folder link a folder too); the same failures as above.
Result<std::uint32_t> get_file_attributes(std::string_view windows_path);

// GetFileInformationByHandle's attributes of a file opened for a query (the
// link's target when it was opened through one): directory or normal.
Result<std::uint32_t> get_file_attributes_by_handle(const File& file);

// WIN32_FIND_DATAW as far as it is used: an entry's name and its own
// attributes (a link is a reparse point, a folder link a folder too).
struct FindDataW {
    std::uint32_t file_attributes = 0;
    std::u16string file_name;
};

// FindFirstFileW("<folder>\*") / FindNextFileW / FindClose over a folder by
// its Windows path: its entries without "." and "..", in the order the file
// system lists them. The same failures as create_file_for_query for the
// folder; ERROR_DIRECTORY (267) for a path that is no folder.
class FindHandle {
public:
    // The next entry; false at the end (last_error 18) or when the call fails
    // (the fault table's FindNextFileW: its status).
    bool next(FindDataW* data);
    std::uint32_t last_error() const { return last_error_; }

private:
    friend Result<FindHandle> find_first_file(std::string_view);
    std::vector<FindDataW> entries_;
    std::size_t at_ = 0;
    std::uint32_t last_error_ = 0;
};
Result<FindHandle> find_first_file(std::string_view windows_folder);

// GetFinalPathNameByHandleW (VOLUME_NAME_DOS): "\\?\C:\..." with links resolved, in the names' case on disk.
Result<std::string> get_final_path_name_by_handle(const File& file);

}  // namespace pyrrox::platform::winproc
