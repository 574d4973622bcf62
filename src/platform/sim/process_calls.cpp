// Windows' process calls over Linux's processes: identities and times from
// /proc, paths through the machine's drive map, exit codes from what the
// machine recorded (processes.json), from the hold each handle takes on its
// process when opened (a process descriptor, which keeps the code once the
// process has been collected) or, for a process not yet collected, from a
// look at its status that leaves it to its owner.
#include "platform/process_calls.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <filesystem>
#include <thread>

#include "platform/posix/procfs.h"
#include "platform/sim/drive_map.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/process.h"
#include "platform/sim/command_line.h"
#include "platform/sim/process_journal.h"
#include "platform/win32_error.h"
#include "vocabulary/utf16.h"
#include "vocabulary/windows_command_line.h"

namespace pyrrox::platform::winproc {
namespace {

// How long a collected process's code may take to reach the machine's record,
// waited only where the system keeps no code on a process descriptor.
constexpr auto kCollectedExitRecordWait = std::chrono::seconds(2);

// The process descriptor's information (Linux 6.15 on): the exit member is
// filled once the process has been collected, by whoever collected it.
struct PidfdInfo {
    std::uint64_t mask = 0;
    std::uint64_t cgroup_id = 0;
    std::uint32_t pid = 0, tgid = 0, ppid = 0, ruid = 0, rgid = 0, euid = 0, egid = 0, suid = 0, sgid = 0, fsuid = 0,
                  fsgid = 0;
    std::int32_t exit_code = 0;  // a wait status
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr std::uint64_t kPidfdInfoExit = 1u << 3;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

// The wait status the handle's hold kept for its collected process; nothing
// while it has not been collected, or without a hold or a system that keeps it.
std::optional<int> held_exit_status(const ProcessHandleW& process) {
    if (process.hold() < 0) return std::nullopt;
    PidfdInfo info;
    info.mask = kPidfdInfoExit;
    if (::ioctl(process.hold(), kPidfdGetInfo, &info) != 0 || !(info.mask & kPidfdInfoExit)) return std::nullopt;
    return info.exit_code;
}

// Whether the system keeps a collected process's code on its descriptor: a
// descriptor on this process answers the information call at all.
bool system_keeps_held_codes() {
    static const bool keeps = [] {
        const int own = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
        if (own < 0) return false;
        PidfdInfo info;
        info.mask = kPidfdInfoExit;
        const bool answered = ::ioctl(own, kPidfdGetInfo, &info) == 0;
        ::close(own);
        return answered;
    }();
    return keeps;
}
// How long threads that have let go of their process's memory may take to end.
constexpr auto kExitingThreadsWait = std::chrono::seconds(2);

// The code on the machine's record of an ended process it started, once written.
std::optional<std::uint32_t> recorded_exit_code(const std::optional<nlohmann::json>& record) {
    if (!record) return std::nullopt;
    if (record->contains("terminatedWith")) return (*record)["terminatedWith"].get<std::uint32_t>();
    if (record->contains("exitCode")) return (*record)["exitCode"].get<std::uint32_t>();
    return std::nullopt;
}

struct ProcStat {
    std::string state;
    std::uint32_t parent = 0;
    std::uint64_t user_ticks = 0, kernel_ticks = 0;
    std::uint32_t threads = 0;
    std::string name;
};

std::optional<ProcStat> proc_stat(std::uint32_t pid) {
    auto content = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!content) return std::nullopt;
    auto fields = procfs::stat_fields_after_name(*content);
    if (fields.size() < 18) return std::nullopt;
    ProcStat stat;
    stat.state = std::string(fields[0]);
    std::uint64_t value = 0;
    if (procfs::parse_u64(fields[1], value)) stat.parent = static_cast<std::uint32_t>(value);
    procfs::parse_u64(fields[11], stat.user_ticks);
    procfs::parse_u64(fields[12], stat.kernel_ticks);
    if (procfs::parse_u64(fields[17], value)) stat.threads = static_cast<std::uint32_t>(value);
    auto open = content->find('('), close = content->rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) stat.name = content->substr(open + 1, close - open - 1);
    return stat;
}

// The wait status of a process that has ended but that its parent has not
// collected yet, as the kernel keeps it for the zombie (the 52nd field of its
// stat); nothing while it runs, once it is gone, or when the pid has passed on.
std::optional<int> zombie_wait_status(const ProcessIdentity& identity) {
    auto created = process_creation_time(identity.pid);
    if (!created || *created != identity.creation_time) return std::nullopt;
    auto content = read_file("/proc/" + std::to_string(identity.pid) + "/stat");
    if (!content) return std::nullopt;
    auto fields = procfs::stat_fields_after_name(*content);
    std::uint64_t status = 0;
    if (fields.size() < 50 || fields[0] != "Z" || !procfs::parse_u64(fields[49], status)) return std::nullopt;
    return static_cast<int>(status);
}

// Whether a listed thread still holds the process: an exiting thread lets go
// of its memory first (its exe link goes) and of its handles and sockets soon
// after (its fd list empties). A thread that refuses the look is another
// user's and counts as holding it; one gone meanwhile holds nothing.
bool thread_holds_process(const std::string& task) {
    std::error_code error;
    (void)std::filesystem::read_symlink(task + "/exe", error);
    if (error != std::errc::no_such_file_or_directory) return true;
    DIR* fds = ::opendir((task + "/fd").c_str());
    if (!fds) return errno != ENOENT;
    bool holds = false;
    while (dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] != '.') {
            holds = true;
            break;
        }
    }
    ::closedir(fds);
    return holds;
}

// Whether a thread of the process other than its first still holds it: a
// first thread that has ended waits as a zombie for the others, and the
// process has ended, as on Windows, once none of them holds its memory or
// handles any more, though they may still be listed on their way out.
bool other_threads_hold_it(std::uint32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(dir.c_str());
    if (!tasks) return false;
    const std::string leader = std::to_string(pid);
    bool held = false;
    while (dirent* entry = ::readdir(tasks)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != leader && thread_holds_process(dir + "/" + name)) {
            held = true;
            break;
        }
    }
    ::closedir(tasks);
    return held;
}

// Whether the handle's process still runs (not ended, not replaced by a later
// holder of its pid). As on Windows, it has ended only when all its threads have.
bool running(const ProcessIdentity& identity) {
    auto created = process_creation_time(identity.pid);
    if (!created || *created != identity.creation_time) return false;
    auto stat = proc_stat(identity.pid);
    if (!stat) return false;
    if (stat->state != "Z" && stat->state != "X") return true;
    return other_threads_hold_it(identity.pid);
}

// The machine a process belongs to, as its environment names it (the default
// machine when it names none); nothing for another user's process, whose
// environment cannot be read (one of the machine's own). A process of this
// user whose environment is gone is ending: it belongs to no machine any more.
std::optional<std::string> machine_of(std::uint32_t pid) {
    auto environ = read_file("/proc/" + std::to_string(pid) + "/environ");
    if (!environ || environ->empty()) {
        struct stat info {};
        const std::string dir = "/proc/" + std::to_string(pid);
        if (::stat(dir.c_str(), &info) == 0 && info.st_uid != ::getuid()) return std::nullopt;
        return std::string();
    }
    const std::string prefix = std::string(sim::kRootVariable) + "=";
    std::size_t at = 0;
    while (at < environ->size()) {
        std::size_t end = environ->find('\0', at);
        if (end == std::string::npos) end = environ->size();
        if (environ->compare(at, prefix.size(), prefix) == 0 && end > at + prefix.size()) {
            return environ->substr(at + prefix.size(), end - at - prefix.size());
        }
        at = end + 1;
    }
    return sim::default_machine_root().string();
}

// A process's image, as Windows keeps it until all its threads have ended:
// once the main thread has gone, Linux answers only through a thread left.
// Nothing when no thread answers; `released` then says whether each had let
// go of the process's memory (it is exiting) rather than refused the look.
std::optional<std::filesystem::path> image_of(std::uint32_t pid, bool& released) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::error_code ec;
    auto path = std::filesystem::read_symlink(dir + "/exe", ec);
    if (!ec) return path;
    released = ec == std::errc::no_such_file_or_directory;
    for (std::filesystem::directory_iterator task(dir + "/task", ec), end; !ec && task != end; task.increment(ec)) {
        std::error_code read_error;
        auto image = std::filesystem::read_symlink(task->path() / "exe", read_error);
        if (!read_error) return image;
        if (read_error != std::errc::no_such_file_or_directory) released = false;
    }
    return std::nullopt;
}

}  // namespace

Result<ProcessHandleW> open_process(std::uint32_t, bool, std::uint32_t pid) {
    auto passage = sim::enter_plain_call("OpenProcess", std::to_string(pid));
    if (!passage) return passage.failure();
    if (pid == 0) return win32_error(kErrorInvalidParameter);
    auto created = process_creation_time(pid);
    if (!created) return win32_error(kErrorInvalidParameter);
    ProcessHandleW handle;
    handle.identity_ = {pid, *created};
    // The hold: a descriptor taken while the pid still names the process read
    // before and after it (a pid is not reused while its process holds it).
    const int hold = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (hold >= 0) {
        auto holder = std::make_shared<const File>(hold);
        auto again = process_creation_time(pid);
        if (again && *again == *created) handle.hold_ = std::move(holder);
    }
    return handle;
}

Result<std::uint32_t> get_exit_code_process(const ProcessHandleW& process) {
    auto passage = sim::enter_plain_call("GetExitCodeProcess", std::to_string(process.identity().pid));
    if (!passage) return passage.failure();
    if (running(process.identity())) return kStillActive;
    // The TerminateProcess code first: it was noted before the process was ended.
    if (auto code = recorded_exit_code(sim::process_record(process.identity()))) return *code;
    if (auto status = held_exit_status(process)) return windows_exit_code(*status);
    // A child of this process not yet collected by its owner: look without collecting.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(process.identity().pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == static_cast<pid_t>(process.identity().pid)) {
        if (auto record = sim::process_record(process.identity()); record && record->contains("terminatedWith")) {
            return (*record)["terminatedWith"].get<std::uint32_t>();
        }
        if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
        return windows_exit_code(info.si_status & 0x7F);  // a wait status of that signal
    }
    // Another process's child that has ended and waits for its owner to collect
    // it: Windows keeps an ended process's code for every handle, and so does
    // the kernel for the zombie.
    if (auto status = zombie_wait_status(process.identity())) return windows_exit_code(*status);
    // Collected since the first look: the hold has the code from then on.
    if (auto status = held_exit_status(process)) return windows_exit_code(*status);
    // Without a hold that keeps codes, a process this machine started whose
    // owner has just collected it writes its code on the record right after:
    // wait out that window (bounded; an owner that died meanwhile never writes it).
    if ((process.hold() < 0 || !system_keeps_held_codes()) && sim::process_record(process.identity())) {
        const auto until = std::chrono::steady_clock::now() + kCollectedExitRecordWait;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (auto code = recorded_exit_code(sim::process_record(process.identity()))) return *code;
        }
    }
    return fail("process " + std::to_string(process.identity().pid) +
                    " has ended and the simulated machine does not know its exit code (its handle holds none)",
                static_cast<int>(kErrorAccessDenied));
}

std::uint32_t wait_for_single_object(const ProcessHandleW& process, std::uint32_t ms) {
    auto passage = sim::enter_plain_call("WaitForSingleObject", std::to_string(process.identity().pid));
    if (!passage) return kWaitFailed;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (!running(process.identity())) return kWaitObject0;
        if (ms != kInfinite && std::chrono::steady_clock::now() >= deadline) return kWaitTimeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<void> terminate_process(const ProcessHandleW& process, std::uint32_t exit_code) {
    auto passage = sim::enter_plain_call("TerminateProcess", std::to_string(process.identity().pid));
    if (!passage) return passage.failure();
    auto opened = ProcessHandle::open(process.identity());
    if (!opened) return win32_error(kErrorAccessDenied);  // it has ended: Windows refuses to end it again
    // Noted first, so whoever reads the exit code once it has gone reads this one.
    sim::record_termination(process.identity(), exit_code);
    if (auto r = opened->terminate(); !r) return r.failure();
    return success();
}

// Windows keeps a process's image name for the life of the process object,
// also while it exits; Linux drops /proc/<pid>/exe as soon as an exiting
// process has released its memory, before it is a zombie. The machine's own
// record of a process it started answers then.
Result<std::string> query_full_process_image_name(const ProcessHandleW& process) {
    auto passage = sim::enter_plain_call("QueryFullProcessImageNameW", std::to_string(process.identity().pid));
    if (!passage) return passage.failure();
    if (running(process.identity())) {
        bool released = false;
        if (auto image = image_of(process.identity().pid, released)) return sim::windows_path(*image);
        // Every thread left has let go of the process's memory and is about to
        // let go of its handles: Windows would answer as for an ended process
        // at any moment, so wait out that window (bounded) and answer so.
        const auto until = std::chrono::steady_clock::now() + kExitingThreadsWait;
        while (released && running(process.identity()) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (auto record = sim::process_record(process.identity()); record && record->contains("image")) {
        return (*record)["image"].get<std::string>();
    }
    return win32_error(kErrorAccessDenied);
}

Result<ProcessTimes> get_process_times(const ProcessHandleW& process) {
    auto passage = sim::enter_plain_call("GetProcessTimes", std::to_string(process.identity().pid));
    if (!passage) return passage.failure();
    ProcessTimes times;
    times.creation_time = process.identity().creation_time;
    if (auto stat = proc_stat(process.identity().pid); stat && running(process.identity())) {
        times.kernel_time = procfs::ticks_to_file_time_units(stat->kernel_ticks);
        times.user_time = procfs::ticks_to_file_time_units(stat->user_ticks);
    }
    return times;
}

namespace {

// The live processes this machine sees, in /proc's order. Several simulated
// machines share this Linux machine: each sees its own processes (this one,
// those it started, those that name it) and the system's, never those of
// another machine. Both the Toolhelp snapshot and EnumProcesses list these.
Result<std::vector<std::pair<std::uint32_t, ProcStat>>> own_machine_processes() {
    const std::string own_machine = sim::machine_root().string();
    std::set<std::pair<std::uint32_t, std::uint64_t>> started;
    if (auto records = sim::process_records()) {
        for (const auto& record : *records) {
            started.emplace(record.value("pid", 0u), record.value("creationTime", std::uint64_t{0}));
        }
    }
    std::vector<std::pair<std::uint32_t, ProcStat>> seen;
    DIR* proc = ::opendir("/proc");
    if (!proc) return win32_error(kErrorAccessDenied);
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (*end != '\0' || pid == 0) continue;
        // Whose process it is first: most are other machines', and their
        // stat is then never read.
        if (pid != static_cast<unsigned long>(::getpid())) {
            auto machine = machine_of(static_cast<std::uint32_t>(pid));
            if (machine && *machine != own_machine) {
                // Another machine's process counts only when this machine
                // started it: its creation time is read only for a pid the
                // journal holds.
                const auto id = static_cast<std::uint32_t>(pid);
                const auto first = started.lower_bound({id, 0});
                if (first == started.end() || first->first != id) continue;
                auto created = process_creation_time(id);
                if (!created || started.count({id, *created}) == 0) continue;
            }
        }
        auto stat = proc_stat(static_cast<std::uint32_t>(pid));
        if (!stat || stat->state == "Z") continue;
        seen.emplace_back(static_cast<std::uint32_t>(pid), std::move(*stat));
    }
    ::closedir(proc);
    return seen;
}

}  // namespace

Result<ProcessSnapshot> create_toolhelp32_snapshot(std::uint32_t flags, std::uint32_t) {
    auto passage = sim::enter_plain_call("CreateToolhelp32Snapshot");
    if (!passage) return passage.failure();
    if (!(flags & kTh32csSnapProcess)) return win32_error(kErrorInvalidParameter);
    auto processes = own_machine_processes();
    if (!processes) return processes.failure();
    ProcessSnapshot snapshot;
    for (const auto& [pid, stat_value] : *processes) {
        const ProcStat* stat = &stat_value;
        ProcessEntry32W e;
        e.th32_process_id = pid;
        e.th32_parent_process_id = stat->parent;
        e.cnt_threads = stat->threads;
        // The exe name: the image's file name when it can be read, else the kernel's short name.
        std::string name = stat->name;
        bool released = false;
        if (auto image = image_of(e.th32_process_id, released)) name = image->filename().string();
        std::u16string wide = utf16::from_utf8(name);
        std::size_t n = std::min<std::size_t>(wide.size(), e.sz_exe_file.size() - 1);
        std::copy_n(wide.begin(), n, e.sz_exe_file.begin());
        snapshot.entries_.push_back(e);
    }
    return snapshot;
}

Result<std::uint32_t> enum_processes(std::uint32_t* ids, std::uint32_t room_bytes) {
    auto passage = sim::enter_plain_call("EnumProcesses");
    if (!passage) return passage.failure();
    auto processes = own_machine_processes();
    if (!processes) return processes.failure();
    // As Windows: as many ids as fit, the bytes written; a caller whose room
    // came back full cannot tell whether more were left out.
    const std::size_t fit = std::min<std::size_t>(room_bytes / sizeof(std::uint32_t), processes->size());
    for (std::size_t i = 0; i < fit; ++i) ids[i] = (*processes)[i].first;
    return static_cast<std::uint32_t>(fit * sizeof(std::uint32_t));
}

bool ProcessSnapshot::first(ProcessEntry32W* entry) {
    at_ = 0;
    return advance(entry);
}

bool ProcessSnapshot::next(ProcessEntry32W* entry) {
    auto passage = sim::enter_call("Process32NextW");
    if (!passage) {
        last_error_ = 0x1F;  // ERROR_GEN_FAILURE: the fault table is damaged
        return false;
    }
    if (passage->is(sim::FaultKind::Fail)) {
        last_error_ = passage->fault()->status;
        return false;
    }
    return advance(entry);
}

bool ProcessSnapshot::advance(ProcessEntry32W* entry) {
    if (entry == nullptr || entry->dw_size != sizeof(ProcessEntry32W)) {
        last_error_ = kErrorInvalidParameter;
        return false;
    }
    if (at_ >= entries_.size()) {
        last_error_ = kErrorNoMoreFiles;
        return false;
    }
    *entry = entries_[at_++];
    return true;
}

namespace {

constexpr std::uint32_t kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND

// The Linux path a Windows path names: ERROR_PATH_NOT_FOUND when it names no
// place on the machine's drives, ERROR_FILE_NOT_FOUND when nothing is there.
Result<std::filesystem::path> existing_linux_path(std::string_view windows_path, bool follow) {
    auto mapped = sim::linux_path(windows_path);
    if (!mapped) return win32_error(kErrorPathNotFound);
    std::error_code ec;
    auto status = follow ? std::filesystem::status(*mapped, ec) : std::filesystem::symlink_status(*mapped, ec);
    if (ec || !std::filesystem::exists(status)) {
        auto parent = std::filesystem::status(mapped->parent_path(), ec);
        return win32_error(!ec && std::filesystem::is_directory(parent) ? kFileNotFound : kErrorPathNotFound);
    }
    return *mapped;
}

}  // namespace

Result<File> create_file_for_query(std::string_view windows_path) {
    auto path = existing_linux_path(windows_path, true);
    if (!path) return path.failure();
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return *path; }); !r) return r.failure();
    int fd = ::open(path->c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return win32_error(kErrorAccessDenied);
    return File(fd);
}

Result<std::uint32_t> get_file_attributes(std::string_view windows_path) {
    auto passage = sim::enter_plain_call("GetFileAttributesW", windows_path);
    if (!passage) return passage.failure();
    auto path = existing_linux_path(windows_path, false);
    if (!path) return path.failure();
    std::error_code ec;
    std::uint32_t attributes = 0;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(*path, ec))) attributes |= kFileAttributeReparsePoint;
    if (std::filesystem::is_directory(std::filesystem::status(*path, ec))) attributes |= kFileAttributeDirectory;
    return attributes == 0 ? kFileAttributeNormal : attributes;
}

Result<std::uint32_t> get_file_attributes_by_handle(const File& file) {
    auto passage = sim::enter_plain_call("GetFileInformationByHandle");
    if (!passage) return passage.failure();
    struct stat info{};
    if (::fstat(file.descriptor(), &info) != 0) return win32_error(kErrorAccessDenied);
    return S_ISDIR(info.st_mode) ? kFileAttributeDirectory : kFileAttributeNormal;
}

bool FindHandle::next(FindDataW* data) {
    auto passage = sim::enter_call("FindNextFileW");
    if (!passage) {
        last_error_ = 0x1F;
        return false;
    }
    if (passage->is(sim::FaultKind::Fail)) {
        last_error_ = passage->fault()->status;
        return false;
    }
    if (data == nullptr) {
        last_error_ = kErrorInvalidParameter;
        return false;
    }
    if (at_ >= entries_.size()) {
        last_error_ = kErrorNoMoreFiles;
        return false;
    }
    *data = entries_[at_++];
    return true;
}

Result<FindHandle> find_first_file(std::string_view windows_folder) {
    auto passage = sim::enter_plain_call("FindFirstFileW", windows_folder);
    if (!passage) return passage.failure();
    auto folder = existing_linux_path(windows_folder, true);
    if (!folder) return folder.failure();
    std::error_code ec;
    if (!std::filesystem::is_directory(*folder, ec)) return win32_error(267);  // ERROR_DIRECTORY
    std::filesystem::directory_iterator listing(*folder, ec);
    if (ec) return win32_error(kErrorAccessDenied);
    FindHandle handle;
    for (const auto& entry : listing) {
        FindDataW data;
        data.file_name = utf16::from_utf8(entry.path().filename().string());
        std::error_code own;
        const auto status = entry.symlink_status(own);
        if (own) continue;
        if (std::filesystem::is_symlink(status)) {
            data.file_attributes |= kFileAttributeReparsePoint;
            std::error_code target;
            if (std::filesystem::is_directory(entry.status(target))) data.file_attributes |= kFileAttributeDirectory;
        } else if (std::filesystem::is_directory(status)) {
            data.file_attributes |= kFileAttributeDirectory;
        }
        if (data.file_attributes == 0) data.file_attributes = kFileAttributeNormal;
        handle.entries_.push_back(std::move(data));
    }
    return handle;
}

Result<std::string> get_final_path_name_by_handle(const File& file) {
    auto passage = sim::enter_plain_call("GetFinalPathNameByHandleW");
    if (!passage) return passage.failure();
    auto path = handle_final_path(file);
    if (!path) return path.failure();
    return "\\\\?\\" + sim::windows_path(*path);
}

namespace {

// The command line Windows would keep for a process: its own arguments (from
// procfs) joined so that the split gives each back unchanged.
std::optional<std::u16string> command_line_of(const ProcessIdentity& identity) {
    auto content = read_file("/proc/" + std::to_string(identity.pid) + "/cmdline");
    if (!content || !running(identity)) return std::nullopt;
    std::vector<std::string> arguments;
    std::size_t at = 0;
    while (at < content->size()) {
        std::size_t end = content->find('\0', at);
        if (end == std::string::npos) end = content->size();
        arguments.push_back(content->substr(at, end - at));
        at = end + 1;
    }
    return utf16::from_utf8(join_windows_arguments(arguments));
}

}  // namespace

std::uint32_t nt_query_information_process(const ProcessHandleW& process, std::uint32_t information_class,
                                           void* information, std::uint32_t length, std::uint32_t* return_length) {
    auto passage = sim::enter_call("NtQueryInformationProcess", std::to_string(process.identity().pid));
    if (!passage) return kStatusUnsuccessful;
    if (passage->is(sim::FaultKind::Fail)) {
        if (return_length && passage->fault()->size) *return_length = *passage->fault()->size;
        return passage->fault()->status;
    }
    if (information_class != kProcessCommandLineInformation) return kStatusInvalidInfoClass;
    if (!running(process.identity())) return kStatusProcessIsTerminating;
    auto text = command_line_of(process.identity());
    if (!text) return kStatusAccessDenied;
    const std::size_t bytes = text->size() * sizeof(char16_t);
    if (bytes + sizeof(char16_t) > 0xFFFF) return kStatusUnsuccessful;
    const auto needed = static_cast<std::uint32_t>(sizeof(UnicodeString) + bytes + sizeof(char16_t));
    if (return_length) *return_length = needed;
    if (information == nullptr || length < needed) return kStatusInfoLengthMismatch;
    auto* base = static_cast<std::byte*>(information);
    UnicodeString header;
    header.length = static_cast<std::uint16_t>(bytes);
    header.maximum_length = static_cast<std::uint16_t>(bytes + sizeof(char16_t));
    header.buffer = reinterpret_cast<std::uintptr_t>(base + sizeof(UnicodeString));
    std::memcpy(base, &header, sizeof header);
    std::memcpy(base + sizeof(UnicodeString), text->data(), bytes);
    std::memset(base + sizeof(UnicodeString) + bytes, 0, sizeof(char16_t));
    return kStatusSuccess;
}

Result<ArgvW> command_line_to_argv_w(const char16_t* command_line) {
    auto passage = sim::enter_plain_call("CommandLineToArgvW");
    if (!passage) return passage.failure();
    if (command_line == nullptr) return win32_error(kErrorInvalidParameter);
    std::u16string_view text(command_line);
    ArgvW argv;
    if (text.empty()) {
        auto executable = current_executable_path();
        if (!executable) return executable.failure();
        argv.storage_.push_back(utf16::from_utf8(sim::windows_path(*executable)));
    } else {
        // The program's name: no escapes, a quote only toggles.
        std::u16string name;
        std::size_t at = 0;
        if (text[0] == u'"') {
            const std::size_t close = text.find(u'"', 1);
            name = text.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1);
            at = close == std::u16string_view::npos ? text.size() : close + 1;
        } else {
            while (at < text.size() && text[at] != u' ' && text[at] != u'\t') ++at;
            name = text.substr(0, at);
        }
        argv.storage_.push_back(std::move(name));
        for (std::u16string& argument : sim::split_windows_parameters(text.substr(at))) {
            argv.storage_.push_back(std::move(argument));
        }
    }
    for (const std::u16string& argument : argv.storage_) argv.pointers_.push_back(argument.c_str());
    return argv;
}

}  // namespace pyrrox::platform::winproc
