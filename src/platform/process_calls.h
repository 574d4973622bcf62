// Windows' process calls in their own terms: OpenProcess and what a process
// handle serves (exit code, waits, termination, image name, times), the
// Toolhelp process snapshot, and the final path of an open file.
#pragma once

#include <array>
#include <cstdint>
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

// A process handle: the process as it was when opened (pid and creation time).
class ProcessHandleW {
public:
    const ProcessIdentity& identity() const { return identity_; }

private:
    friend Result<ProcessHandleW> open_process(std::uint32_t, bool, std::uint32_t);
    ProcessIdentity identity_;
};

// OpenProcess: ERROR_INVALID_PARAMETER (87) for a pid that names no process.
Result<ProcessHandleW> open_process(std::uint32_t desired_access, bool inherit_handle, std::uint32_t pid);
// GetExitCodeProcess: 259 while the process runs. Once it has ended, the code
// the simulated machine knows: the TerminateProcess code, or the exit code its
// parent collected (processes.json). An ended process of unknown code is a failure.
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
