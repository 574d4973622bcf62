/*
 * Starts child programs for tests and finds, signals and watches processes through /proc. One call
 * runs a program to its end and collects its output, while a piped child stays open for a dialogue
 * line by line until it is finished and collected. Processes belonging to a test machine are
 * recognised by the root variable in the environment they started with, and signals to them go
 * through pinned descriptors, not bare ids. The remaining helpers judge whether a process has
 * ended or a file is newer than its start, and poll a condition up to a limit.
 */
#include "support/processes.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

#include "platform/sim/machine_store.h"
#include "support/pinned_process.h"

extern char** environ;

namespace pyrrox::testing {

// Entries of `env` replace inherited ones of the same name instead of being added beside them, so
// a program never sees both an inherited and a given value. An empty value sets the variable to
// empty; it does not remove it.
std::vector<std::string> child_environment(const Environment& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : env) replaced = replaced || key == name;
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [key, value] : env) out.push_back(key + "=" + value);
    return out;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
    std::vector<std::string> argv_storage{program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<std::string> env_storage = child_environment(env);
    std::vector<char*> argv, envp;
    // The pointers lead into the storage strings, so neither storage vector may change from here
    // until the exec. They are built before the fork, which leaves the child only system calls to
    // make.
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe ends out of the started program, while the copies made by
    // `dup2` lose the flag and stay open. A write end left open in some other program would hold
    // back the end of file the reader waits for.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProcessResult result;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    // Both streams are drained together: reading one to its end first could block for good once
    // the child fills the other pipe and stops. There is no time limit, and a grandchild that
    // inherited a stream keeps the loop going until it closes it too.
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as well as data, since a stream closed without a last byte may
            // report only that; the read then returns 0 and closes it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // `poll` ignores a negative descriptor, so the finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal's number is added to 128, so a child ended by SIGKILL (9) gives 137. A program that
    // could not be started gives 127 from the child's `_exit`.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Only standard input and output are piped; the child's error output goes wherever the test's own
// goes.
PipedProcess::PipedProcess(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
    std::vector<std::string> argv_storage{program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<std::string> env_storage = child_environment(env);
    std::vector<char*> argv, envp;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
}

PipedProcess::~PipedProcess() { finish(); }

// Returns one line without its newline and keeps what was read beyond it: after reading "a\nb" the
// first call gives "a" and "b" waits in `pending_`. At the end of output an unfinished last line
// is returned once, then empty strings, which look the same as an empty line.
std::string PipedProcess::read_line() {
    char buffer[256];
    for (;;) {
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        ssize_t n = from_child_ < 0 ? 0 : ::read(from_child_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::exchange(pending_, {});
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

void PipedProcess::write_line(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    // A pipe may take only part of the text, so the rest is written from where the last write
    // stopped.
    while (done < text.size()) {
        ssize_t n = ::write(to_child_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void PipedProcess::signal(int number) {
    // After `finish` the id is -1, which `kill` would take as every process it may signal.
    if (pid_ > 0) ::kill(pid_, number);
}

// Closing the child's input before waiting lets a child that reads until end of file leave by
// itself; one that ignores it must be signalled first, or the wait lasts as long as it runs.
// Output not yet read from the pipe is lost. A second call, such as the destructor's after an
// explicit one, returns -1.
int PipedProcess::finish() {
    if (pid_ < 0) return -1;
    ::close(to_child_);
    ::close(from_child_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// The value of `name` in the environment a process started with; empty when
// it has none or its environment cannot be read (an ended process's).
std::string started_with(const std::filesystem::path& process, const std::string& name) {
    std::ifstream in(process / "environ", std::ios::binary);
    const std::string block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string prefix = name + "=";
    // Entries are separated by NUL bytes and compared only at their start, so looking for "ROOT="
    // does not match inside "MY_ROOT=/x".
    for (std::size_t at = 0; at < block.size();) {
        std::size_t end = block.find('\0', at);
        if (end == std::string::npos) end = block.size();
        if (block.compare(at, prefix.size(), prefix) == 0) {
            return block.substr(at + prefix.size(), end - at - prefix.size());
        }
        at = end + 1;
    }
    return {};
}

}  // namespace

bool runs_on_machine(int pid, const TempMachine& machine, const std::filesystem::path& program) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code gone;
    // The link in /proc is already resolved, so the program's path is resolved before comparing.
    // For a process that is gone the link reads as an empty path, which doesn't match.
    if (std::filesystem::read_symlink(process / "exe", gone) != std::filesystem::weakly_canonical(program)) return false;
    return started_with(process, platform::sim::kRootVariable) == machine.root().string();
}

std::vector<int> machine_processes_running(const TempMachine& machine, const std::filesystem::path& program) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (runs_on_machine(std::stoi(name), machine, program)) found.push_back(std::stoi(name));
    }
    return found;
}

void signal_machine_processes(const TempMachine& machine, const std::filesystem::path& program, int number) {
    const auto still_one = [&](int pid) { return runs_on_machine(pid, machine, program); };
    for (const PinnedProcess& process : pin_processes(machine_processes_running(machine, program), still_one)) {
        process.signal(number);
    }
}

std::vector<int> processes_on_machine(const std::filesystem::path& root) {
    const std::string wanted = root.string();
    const std::string self = std::to_string(::getpid());
    std::vector<int> found;
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", unreadable)) {
        const std::string name = entry.path().filename().string();
        // Leaves out the calling process, which `end_processes_on_machine` would otherwise kill if
        // it carried the same root.
        if (name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
        // An ended process (a zombie) shows an empty environment.
        if (started_with(entry.path(), platform::sim::kRootVariable) == wanted) found.push_back(std::stoi(name));
    }
    return found;
}

void end_processes_on_machine(const std::filesystem::path& root, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Lists anew each round, because a process may have started another before it was killed and a
    // killed one takes a moment to go. At the limit it returns without reporting what is left.
    for (;;) {
        const std::vector<int> left = processes_on_machine(root);
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) return;
        // Checked again once held: a listed one that ended meanwhile may have
        // given its id to another test's process.
        const std::string wanted = root.string();
        for (const PinnedProcess& process : pin_processes(left, [&](int pid) {
                 return started_with("/proc/" + std::to_string(pid), platform::sim::kRootVariable) == wanted;
             })) {
            process.signal(SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Looks at each thread, since the state of the process's own entry is that of its first thread
// alone. With no task folder to list the loop has nothing to refuse, so an unknown id counts as
// ended.
bool process_has_ended(int pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
        std::ifstream stat(task.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto after_name = text.rfind(')');
        // A thread that is gone meanwhile has ended too.
        if (after_name == std::string::npos || text.size() < after_name + 3) continue;
        // The state letter follows the name's last parenthesis and a space: in "17 (sleep) Z 1"
        // the parenthesis is at 9 and the Z at 11.
        const char state = text[after_name + 2];
        if (state != 'Z' && state != 'X') return false;
    }
    return true;
}

namespace {

std::int64_t nanoseconds_of(const timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

}  // namespace

std::optional<bool> written_after_start_of(const std::filesystem::path& file, int pid) {
    const auto ticks = process_start_ticks(pid);
    struct stat status{};
    if (!ticks || ::stat(file.c_str(), &status) != 0) return std::nullopt;
    // The start is counted on the boot clock, a file's times on the wall clock.
    timespec wall{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // Wall time minus boot time is the moment of boot on the wall clock. With the wall at 1000 s
    // and 300 s since boot, that is 700 s, so a file stamped 900 s was written 200 s after boot.
    const std::int64_t written_after_boot = nanoseconds_of(status.st_mtim) - (nanoseconds_of(wall) - nanoseconds_of(boot));
    const std::int64_t tick = 1'000'000'000 / ::sysconf(_SC_CLK_TCK);
    // The start is known only to its tick, so the whole tick must have passed. At 100 ticks a
    // second, start tick 500 covers 5000 to 5010 ms, and a file counts only when stamped later
    // than 5010 ms.
    return written_after_boot > static_cast<std::int64_t>(*ticks + 1) * tick;
}

// Gives a child whose first thread is a zombie while a second one pauses for ever, or -1. The
// caller has to kill and collect it.
int fork_with_first_thread_ended() {
    const pid_t child = ::fork();
    if (child == -1) return -1;
    if (child == 0) {
        pthread_t left{};
        if (::pthread_create(&left, nullptr, [](void*) -> void* { for (;;) ::pause(); }, nullptr) != 0) ::_exit(1);
        ::syscall(SYS_exit, 0);  // this thread alone, without unwinding into the caller's frames
    }
    const bool ended = wait_until([&] {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto state = text.rfind(") ");
        return state != std::string::npos && text.compare(state + 2, 1, "Z") == 0;
    });
    if (ended) return child;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        // Asks once more at the deadline, so a condition that came true during the last sleep
        // still counts. `ready` therefore runs at least once even with a limit of zero.
        if (std::chrono::steady_clock::now() >= deadline) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace pyrrox::testing
