/*
 * Starts a program with fork and execve and keeps its pid and exit code, with -1 standing for "not
 * ended yet". Both running() and wait() can reap the child, and whichever does so stores the code,
 * so later calls answer from the stored value and no longer touch the pid. The rest helps tests
 * talk to such a child: finding a port, probing whether it accepts, and reading an output file.
 */
#include "support/background_process.h"

#include "support/processes.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pyrrox::testing {

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const Environment& env, const std::string& working_dir,
                                     const std::string& out_path, const std::string& err_path) {
    // The pointer arrays below point into these strings, so both vectors must be complete before
    // data() is taken and must stay alive until execve. Building them before the fork also leaves
    // the child with nothing to allocate.
    std::vector<std::string> argv_storage{program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<std::string> env_storage = child_environment(env);
    std::vector<char*> argv, envp;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    auto open_output = [](const std::string& path) {
        // O_CLOEXEC closes these descriptors at exec; the copies dup2 makes on 1 and 2 don't carry
        // the flag and stay open.
        return ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    };
    int out = open_output(out_path), err = open_output(err_path);
    if (out < 0 || err < 0) throw std::runtime_error("cannot open the output files of " + program);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        // A failed chdir ends the child with 126 and a failed execve with 127, so the test sees
        // either as an exit code from wait().
        if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

BackgroundProcess::~BackgroundProcess() {
    if (running()) {
        signal(SIGTERM);
        wait();
    }
}

bool BackgroundProcess::running() {
    if (exit_code_ >= 0) return false;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        // A signal death maps above 128: SIGTERM is 15, so it reads as 143.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return done == 0;
}

void BackgroundProcess::signal(int number) {
    // Once the child is reaped the system may give its pid to another process, so nothing is sent
    // then.
    if (exit_code_ < 0) ::kill(pid_, number);
}

int BackgroundProcess::wait() {
    if (exit_code_ >= 0) return exit_code_;
    int status = 0;
    // A signal handled by the test process can interrupt waitpid; only that case is retried.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
}

namespace {

// The ports free_port hands out: below Linux's ephemeral range (32768 and up),
// so that no outgoing connection of another test takes one between the check
// and its user's bind, and clear of the client's fixed ports (22100-22199).
constexpr std::uint16_t kFirstTestPort = 23000;
constexpr std::uint16_t kTestPortCount = 9000;

bool binds_on_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // No address reuse is asked for, so the bind fails while another socket holds the port.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Binding to port 0 makes the system pick a port, which getsockname then reads back.
std::uint16_t system_chosen_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

// Each process walks the range from a start of its own (its pid), so two tests
// running at once meet on a port only when their walks reach the same one in
// the same moment; a port bound elsewhere is passed by.
std::uint16_t free_port() {
    static std::mutex mutex;
    // Neighbouring pids start far apart: pid 1000 gives 7919000, remainder 8000, port 31000, while
    // pid 1001 starts at 29919.
    static std::uint32_t next = static_cast<std::uint32_t>(::getpid()) * 7919u;
    std::lock_guard lock(mutex);
    // One lap of the range at most; with no port left, the system chooses.
    for (std::uint32_t tried = 0; tried < kTestPortCount; ++tried) {
        const auto port = static_cast<std::uint16_t>(kFirstTestPort + next++ % kTestPortCount);
        if (binds_on_loopback(port)) return port;
    }
    return system_chosen_port();
}

bool port_accepts(std::uint16_t port, const char* ipv4) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, ipv4, &address.sin_addr) != 1) {
        ::close(fd);
        return false;
    }
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A file that can't be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace pyrrox::testing
