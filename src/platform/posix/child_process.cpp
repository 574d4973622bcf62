// Children are started with posix_spawn: no code of ours runs between the fork and
// the exec, which is the only safe way in a process with threads. The standard
// streams are opened here (close-on-exec, so a concurrent start elsewhere cannot
// inherit them) and duplicated onto 0-2 in the child; every other descriptor is
// closed there, whatever flags it had.
//
// Where the system offers process descriptors (pidfd_open), waits poll the
// descriptor and signals go through it, so they address exactly the process that
// was opened; elsewhere waits poll in short steps.
#include "platform/child_process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "platform/posix/boot_time.h"
#include "platform/posix/procfs.h"
#include "platform/sim/faults.h"
#include "platform/sim/process_journal.h"

extern char** environ;

namespace pyrrox::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(5);

Error errno_failure(const std::string& context, int code) { return fail(context + ": " + os_error_text(code), code); }

struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(Descriptor&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Descriptor& operator=(Descriptor&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

// Everything the child needs, prepared before the start.
struct PreparedLaunch {
    std::string executable;
    std::vector<std::string> argv_storage;
    std::vector<std::string> envp_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

PreparedLaunch prepare(const LaunchRequest& request) {
    PreparedLaunch p;
    p.executable = request.executable.string();
    p.argv_storage.push_back(p.executable);
    for (const auto& a : request.arguments) p.argv_storage.push_back(a);
    for (char** e = environ; request.inherit_environment && e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [key, value] : request.environment) overridden = overridden || key == name;
        if (!overridden) p.envp_storage.push_back(std::move(entry));
    }
    for (const auto& [key, value] : request.environment) p.envp_storage.push_back(key + "=" + value);
    for (auto& a : p.argv_storage) p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    for (auto& e : p.envp_storage) p.envp.push_back(e.data());
    p.envp.push_back(nullptr);
    return p;
}

// The descriptor a standard stream gets, or -1 to keep this process's. For a
// pipe, `reading_end` receives this process's end (close-on-exec, non-blocking).
Result<Descriptor> open_stdio(const StdioTarget& target, bool input, const char* which, Descriptor& reading_end) {
    if (target.kind == StdioTarget::Kind::Inherit) return Descriptor();
    if (target.kind == StdioTarget::Kind::Handle) {
        if (!target.handle || !target.handle->is_open()) return fail(std::string("no open file for ") + which);
        int fd = ::fcntl(target.handle->descriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return errno_failure(std::string("cannot duplicate the file for ") + which, errno);
        return Descriptor(fd);
    }
    if (target.kind == StdioTarget::Kind::Pipe) {
        if (input) return fail(std::string("a pipe cannot serve as ") + which);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return errno_failure(std::string("cannot make a pipe for ") + which, errno);
        reading_end = Descriptor(ends[0]);
        Descriptor writing_end(ends[1]);
        // Only our end stops blocking: the flag belongs to the open file, and the
        // child's end is another one.
        int flags = ::fcntl(reading_end.fd, F_GETFL);
        if (flags < 0 || ::fcntl(reading_end.fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            return errno_failure(std::string("cannot make a pipe for ") + which, errno);
        }
        return writing_end;
    }
    const bool null = target.kind == StdioTarget::Kind::NullDevice;
    const std::string path = null ? "/dev/null" : target.path.string();
    int flags = O_CLOEXEC | O_NOCTTY;
    if (input) flags |= O_RDONLY;
    else flags |= O_WRONLY | (null ? 0 : O_CREAT | (target.append ? O_APPEND : O_TRUNC));
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno_failure(std::string("cannot open ") + which + " " + path, errno);
    return Descriptor(fd);
}

class SpawnSettings {
public:
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSettings() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

struct Spawned {
    pid_t pid = -1;
    Descriptor output_pipes[2];  // reading ends of piped standard output and error
};

Result<Spawned> spawn(const LaunchRequest& request) {
    PreparedLaunch p = prepare(request);
    Spawned spawned;
    Descriptor streams[3];
    Descriptor reading_ends[3];
    const StdioTarget* targets[3] = {&request.standard_input, &request.standard_output, &request.standard_error};
    const char* names[3] = {"the standard input", "the standard output", "the standard error"};
    for (int i = 0; i < 3; ++i) {
        auto opened = open_stdio(*targets[i], i == 0, names[i], reading_ends[i]);
        if (!opened) return opened.failure();
        streams[i] = Descriptor(std::exchange(opened->fd, -1));
    }
    // A checked image runs from its open file: the child opens it again through
    // this process's descriptor table, which it can still read while the spawn
    // waits for its exec (the descriptor itself is close-on-exec and closed in the
    // child), so the file that runs is the one that was checked even if its name
    // now leads elsewhere.
    std::string program = p.executable;
    if (request.image != nullptr) {
        if (!request.image->is_open()) return fail("the checked image of " + p.executable + " is not open");
        program = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(request.image->descriptor());
    }

    SpawnSettings s;
    int rc = 0;
    for (int i = 0; i < 3 && rc == 0; ++i) {
        if (streams[i].fd >= 0) rc = ::posix_spawn_file_actions_adddup2(&s.actions_, streams[i].fd, i);
    }
    if (rc == 0 && request.working_folder) {
        rc = ::posix_spawn_file_actions_addchdir_np(&s.actions_, request.working_folder->c_str());
    }
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&s.actions_, 3);

    // The child starts with no blocked signals and default dispositions, whatever
    // this process's threads had set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.new_session) flags |= POSIX_SPAWN_SETSID;
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&s.attributes_, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&s.attributes_, &all);
    if (rc == 0) rc = ::posix_spawnattr_setflags(&s.attributes_, flags);
    if (rc != 0) return errno_failure("cannot prepare the start of " + p.executable, rc);

    rc = ::posix_spawn(&spawned.pid, program.c_str(), &s.actions_, &s.attributes_, p.argv.data(), p.envp.data());
    if (rc != 0) {
        std::string context = "cannot start " + p.executable;
        if (request.working_folder) context += " in " + request.working_folder->string();
        return errno_failure(context, rc);
    }
    spawned.output_pipes[0] = std::move(reading_ends[1]);
    spawned.output_pipes[1] = std::move(reading_ends[2]);
    return spawned;
}

// Collects a child that is no longer anyone's concern, when it ends; its exit
// code goes on the machine's record as it would for a child waited for.
void collect_in_background(const ProcessIdentity& identity) {
    try {
        std::thread([identity] {
            int status = 0;
            pid_t got;
            do {
                got = ::waitpid(static_cast<pid_t>(identity.pid), &status, 0);
            } while (got < 0 && errno == EINTR);
            if (got < 0) return;
            std::optional<std::uint32_t> terminated;
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) terminated = sim::terminated_with(identity);
            sim::record_process_exit(identity, terminated ? *terminated : windows_exit_code(status));
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this process ends.
    }
}

// Waits until `pidfd` is readable (the process ended), the stop is requested or
// `limit` passes. True when the process ended.
Result<bool> poll_descriptor(int pidfd, std::chrono::milliseconds limit, const std::stop_token& stop) {
    Descriptor wake;
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    if (stop.stop_possible()) {
        wake = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wake.fd < 0) return errno_failure("cannot wait for a process", errno);
        int fd = wake.fd;
        on_stop.emplace(stop, std::function<void()>([fd] {
                            std::uint64_t one = 1;
                            (void)!::write(fd, &one, sizeof one);
                        }));
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
        auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(deadline - Clock::now(), Clock::duration(0)));
        int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        int n = ::poll(fds, wake.fd >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR) return errno_failure("cannot wait for a process", errno);
        if (n > 0 && fds[0].revents != 0) return true;
        if (stop.stop_requested() || Clock::now() >= deadline) return false;
    }
}

// Calls `ended` every few milliseconds until it says yes, the stop is requested
// or `limit` passes; used where there are no process descriptors.
template <class Ended>
Result<bool> poll_in_steps(std::chrono::milliseconds limit, const std::stop_token& stop, Ended ended) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto answer = ended();
        if (!answer || *answer) return answer;
        if (stop.stop_requested() || Clock::now() >= deadline) return false;
        auto step = std::min<Clock::duration>(kPollStep, deadline - Clock::now());
        timespec ts{0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(step).count())};
        ::nanosleep(&ts, nullptr);
    }
}

std::string stat_path(std::uint32_t pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

}  // namespace

std::uint32_t windows_exit_code(int wait_status) {
    if (WIFEXITED(wait_status)) return static_cast<std::uint32_t>(WEXITSTATUS(wait_status));
    if (!WIFSIGNALED(wait_status)) return 128;
    switch (int signal = WTERMSIG(wait_status)) {
        case SIGSEGV: return kAccessViolationStatus;
        case SIGILL: return kIllegalInstructionStatus;
        case SIGFPE: return kIntegerDivideByZeroStatus;
        default: return 128 + static_cast<std::uint32_t>(signal);
    }
}

namespace {

struct ProcessStat {
    std::uint64_t creation_time = 0;
    bool ended = false;  // a zombie: it ended and its parent has not collected it
};

Result<ProcessStat> read_process_stat(std::uint32_t pid) {
    auto content = read_file(stat_path(pid));
    if (!content) {
        if (is_not_found(content.failure())) {
            return fail("there is no process with id " + std::to_string(pid) + ": " + os_error_text(ESRCH), ESRCH);
        }
        return content.failure();
    }
    // fields[0] is field 3 (state); starttime is field 22, in ticks since boot.
    auto fields = procfs::stat_fields_after_name(*content);
    std::uint64_t start_ticks = 0;
    if (fields.size() < 20 || !procfs::parse_u64(fields[19], start_ticks)) {
        return fail("unexpected content in " + stat_path(pid));
    }
    auto boot_seconds = posix::boot_time_seconds();
    if (!boot_seconds) return boot_seconds.failure();
    ProcessStat stat;
    stat.creation_time = procfs::kUnixEpochAsFileTime + *boot_seconds * procfs::kFileTimeUnitsPerSecond +
                         procfs::ticks_to_file_time_units(start_ticks);
    stat.ended = fields[0] == "Z" || fields[0] == "X";
    return stat;
}

}  // namespace

Result<std::uint64_t> process_creation_time(std::uint32_t pid) {
    auto stat = read_process_stat(pid);
    if (!stat) return stat.failure();
    return stat->creation_time;
}

bool process_still_running(const ProcessIdentity& identity) {
    auto stat = read_process_stat(identity.pid);
    return stat && stat->creation_time == identity.creation_time && !stat->ended;
}

// ---- ChildProcess ----

Result<ChildProcess> ChildProcess::start(const LaunchRequest& request) {
    auto spawned = spawn(request);
    if (!spawned) return spawned.failure();
    ChildProcess child;
    child.identity_.pid = static_cast<std::uint32_t>(spawned->pid);
    for (int i = 0; i < 2; ++i) child.output_pipes_[i] = std::exchange(spawned->output_pipes[i].fd, -1);
    // The child is not collected yet, so its pid still names it: this descriptor
    // and the creation time read below are its own.
    child.pidfd_ = pidfd_open(spawned->pid);
    if (child.pidfd_ < 0) child.pidfd_ = -1;
    auto created = process_creation_time(child.identity_.pid);
    if (!created) {
        (void)child.terminate(1);
        (void)child.wait();
        return fail("cannot read the creation time of " + request.executable.string() + ": " + created.error(),
                    created.failure().os_code);
    }
    child.identity_.creation_time = *created;
    sim::record_process_start(child.identity_, request);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : identity_(std::exchange(other.identity_, {})),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      terminated_with_(std::exchange(other.terminated_with_, std::nullopt)) {
    for (int i = 0; i < 2; ++i) output_pipes_[i] = std::exchange(other.output_pipes_[i], -1);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        identity_ = std::exchange(other.identity_, {});
        pidfd_ = std::exchange(other.pidfd_, -1);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
        terminated_with_ = std::exchange(other.terminated_with_, std::nullopt);
        for (int i = 0; i < 2; ++i) output_pipes_[i] = std::exchange(other.output_pipes_[i], -1);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::close_pipes() {
    for (int& fd : output_pipes_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

Result<bool> ChildProcess::read_piped_output(OutputStream stream, std::string& into, std::size_t limit) {
    int fd = output_pipes_[stream == OutputStream::Output ? 0 : 1];
    if (fd < 0) return fail("the child's stream is not piped to this process");
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            std::size_t room = into.size() < limit ? limit - into.size() : 0;
            into.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        return errno_failure("cannot read the output of process " + std::to_string(identity_.pid), errno);
    }
}

void ChildProcess::release() {
    close_pipes();
    if (!valid()) return;
    if (!exit_code_) {
        auto ended = collect(false);
        if (!ended || !*ended) collect_in_background(identity_);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    identity_ = {};
    exit_code_.reset();
    terminated_with_.reset();
}

Result<std::optional<std::uint32_t>> ChildProcess::collect(bool block) {
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(identity_.pid), &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno_failure("cannot wait for process " + std::to_string(identity_.pid), errno);
    if (got == 0) return std::optional<std::uint32_t>();
    // Killed through another handle (TerminateProcess elsewhere): the code it gave is on the machine's record.
    if (!terminated_with_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) terminated_with_ = sim::terminated_with(identity_);
    if (terminated_with_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) exit_code_ = *terminated_with_;
    else exit_code_ = windows_exit_code(status);
    sim::record_process_exit(identity_, *exit_code_);
    // The pid may pass to another process from now on: nothing addresses it any more.
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    return exit_code_;
}

Result<std::optional<std::uint32_t>> ChildProcess::wait_for(std::chrono::milliseconds limit, std::stop_token stop) {
    if (!valid()) return fail("the process handle holds no process");
    if (exit_code_) return exit_code_;
    Result<bool> ended = pidfd_ >= 0 ? poll_descriptor(pidfd_, limit, stop) : poll_in_steps(limit, stop, [this]() -> Result<bool> {
        auto collected = collect(false);
        if (!collected) return collected.failure();
        return collected->has_value();
    });
    if (!ended) return ended.failure();
    return collect(*ended);
}

Result<std::uint32_t> ChildProcess::wait() {
    for (;;) {
        auto code = wait_for(std::chrono::hours(24));
        if (!code) return code.failure();
        if (*code) return **code;
    }
}

// `signal` to the child when it still runs, after the call's passage through
// the fault table (keyed on the pid), which may refuse it whether the child
// still runs or has ended. Whether the signal went out; a failure names the
// process after `failure_prefix`.
Result<bool> ChildProcess::signal_if_running(std::string_view call, int signal, std::string_view failure_prefix) {
    if (!valid()) return fail("the process handle holds no process");
    if (auto passage = sim::enter_plain_call(call, std::to_string(identity_.pid)); !passage) {
        return passage.failure();
    }
    auto ended = collect(false);
    if (!ended) return ended.failure();
    if (*ended) return false;
    // Not collected, so the pid is still the child's own even without a descriptor.
    int rc = pidfd_ >= 0 ? pidfd_send_signal(pidfd_, signal) : ::kill(static_cast<pid_t>(identity_.pid), signal);
    if (rc != 0 && errno != ESRCH) return errno_failure(std::string(failure_prefix) + std::to_string(identity_.pid), errno);
    return true;
}

Result<void> ChildProcess::terminate(std::uint32_t exit_code) {
    // TerminateProcess on the child's own handle.
    auto sent = signal_if_running("TerminateProcess", SIGKILL, "cannot end process ");
    if (!sent) return sent.failure();
    if (!*sent) return success();
    terminated_with_ = exit_code;
    sim::record_termination(identity_, exit_code);
    return success();
}

Result<void> ChildProcess::request_end() {
    auto sent = signal_if_running("GenerateConsoleCtrlEvent", SIGTERM, "cannot signal process ");
    if (!sent) return sent.failure();
    return success();
}

// ---- ProcessHandle ----

Result<ProcessHandle> ProcessHandle::open(const ProcessIdentity& identity) {
    if (identity.pid == 0) return fail("there is no process with id 0", ESRCH);
    ProcessHandle handle;
    handle.identity_ = identity;
    handle.pidfd_ = pidfd_open(static_cast<pid_t>(identity.pid));
    if (handle.pidfd_ < 0 && errno == ESRCH) {
        return fail("there is no process with id " + std::to_string(identity.pid) + ": " + os_error_text(ESRCH), ESRCH);
    }
    if (handle.pidfd_ < 0) handle.pidfd_ = -1;
    // Read after the descriptor was opened: if the pid still has the recorded
    // creation time, the descriptor holds that very process.
    auto created = process_creation_time(identity.pid);
    if (!created) return created.failure();
    if (*created != identity.creation_time) {
        return fail("process " + std::to_string(identity.pid) +
                        " is not the one recorded: its id now belongs to a process started at another time",
                    ESRCH);
    }
    return handle;
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : identity_(std::exchange(other.identity_, {})), pidfd_(std::exchange(other.pidfd_, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        identity_ = std::exchange(other.identity_, {});
        pidfd_ = std::exchange(other.pidfd_, -1);
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

Result<bool> ProcessHandle::wait_for(std::chrono::milliseconds limit, std::stop_token stop) {
    if (identity_.pid == 0) return fail("the process handle holds no process");
    if (pidfd_ >= 0) return poll_descriptor(pidfd_, limit, stop);
    return poll_in_steps(limit, stop, [this]() -> Result<bool> {
        auto stat = read_process_stat(identity_.pid);
        return !stat || stat->ended || stat->creation_time != identity_.creation_time;
    });
}

Result<void> ProcessHandle::terminate() {
    if (identity_.pid == 0) return fail("the process handle holds no process");
    int rc;
    if (pidfd_ >= 0) {
        rc = pidfd_send_signal(pidfd_, SIGKILL);
    } else {
        // Without a descriptor the identity is checked again right before the signal.
        auto created = process_creation_time(identity_.pid);
        if (!created || *created != identity_.creation_time) return success();
        rc = ::kill(static_cast<pid_t>(identity_.pid), SIGKILL);
    }
    if (rc != 0 && errno != ESRCH) return errno_failure("cannot end process " + std::to_string(identity_.pid), errno);
    return success();
}

// ---- launches ----

Result<std::uint32_t> launch_detached(const LaunchRequest& request) {
    LaunchRequest detached = request;
    detached.new_session = true;
    auto child = ChildProcess::start(detached);
    if (!child) return child.failure();
    std::uint32_t pid = child->identity().pid;
    child->release();
    return pid;
}

Result<std::uint32_t> launch_and_wait(const LaunchRequest& request) {
    auto child = ChildProcess::start(request);
    if (!child) return child.failure();
    return child->wait();
}

}  // namespace pyrrox::platform
