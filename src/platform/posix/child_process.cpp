#include "platform/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pyrrox::platform {
namespace {

// Everything the child needs, prepared before fork: after fork only
// async-signal-safe calls are made.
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
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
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

Error errno_failure(int code) { return fail(os_error_text(code), code); }

struct Pipe {
    int read_end = -1, write_end = -1;
    ~Pipe() {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

Result<void> make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno_failure(errno);
    p.read_end = fds[0];
    p.write_end = fds[1];
    return success();
}

[[noreturn]] void exec_or_report(const PreparedLaunch& p, int report_fd) {
    ::execve(p.executable.c_str(), p.argv.data(), p.envp.data());
    int err = errno;
    (void)!::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

// Reads the exec failure the child reported, if any (EOF means exec succeeded).
int read_exec_error(int fd) {
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

int wait_exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

Result<std::uint32_t> launch_detached(const LaunchRequest& request) {
    PreparedLaunch p = prepare(request);
    Pipe exec_report, pid_report;
    if (auto r = make_pipe(exec_report); !r) return r.failure();
    if (auto r = make_pipe(pid_report); !r) return r.failure();
    pid_t middle = ::fork();
    if (middle < 0) return errno_failure(errno);
    if (middle == 0) {
        // The intermediate child starts the real child and leaves at once, so the
        // real child is adopted by init and never waits as our zombie.
        ::setsid();
        pid_t child = ::fork();
        if (child == 0) exec_or_report(p, exec_report.write_end);
        (void)!::write(pid_report.write_end, &child, sizeof child);
        ::_exit(child < 0 ? 1 : 0);
    }
    exec_report.close_write();
    pid_report.close_write();
    pid_t child = -1;
    ssize_t n;
    do {
        n = ::read(pid_report.read_end, &child, sizeof child);
    } while (n < 0 && errno == EINTR);
    wait_exit_code(middle);
    if (n != static_cast<ssize_t>(sizeof child) || child < 0) return errno_failure(EAGAIN);
    if (int err = read_exec_error(exec_report.read_end); err != 0) return errno_failure(err);
    return static_cast<std::uint32_t>(child);
}

Result<int> launch_and_wait(const LaunchRequest& request) {
    PreparedLaunch p = prepare(request);
    Pipe exec_report;
    if (auto r = make_pipe(exec_report); !r) return r.failure();
    pid_t child = ::fork();
    if (child < 0) return errno_failure(errno);
    if (child == 0) exec_or_report(p, exec_report.write_end);
    exec_report.close_write();
    int err = read_exec_error(exec_report.read_end);
    int code = wait_exit_code(child);
    if (err != 0) return errno_failure(err);
    return code;
}

}  // namespace pyrrox::platform
