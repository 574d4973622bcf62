// A copy of a small program running under another file name (a kernel's, for
// the inventory), or a second process of such a copy, ended when dropped
// together with whatever it started. By default it outlives any test: a loaded
// machine can stretch a test past a short sleep, and a copy that ended early
// would change what the test observes.
#pragma once

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace pyrrox::testing {

class RunningCopy {
public:
    explicit RunningCopy(const std::filesystem::path& as, const std::filesystem::path& program = "/usr/bin/sleep",
                         std::vector<std::string> arguments = {"3600"}) {
        std::filesystem::create_directories(as.parent_path());
        // A second copy of a running one is started from the same file (which
        // a running process keeps from being rewritten).
        const bool copied_before = std::filesystem::exists(as) && (std::filesystem::equivalent(program, as) ||
                                                                    std::filesystem::file_size(program) ==
                                                                        std::filesystem::file_size(as));
        if (!copied_before) {
            std::filesystem::copy_file(program, as, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::permissions(as, std::filesystem::perms::owner_all);
        }
        platform::LaunchRequest request;
        request.executable = as;
        request.arguments = std::move(arguments);
        request.standard_output = platform::StdioTarget::null_device();
        request.standard_error = platform::StdioTarget::null_device();
        // A group of its own, so that what it starts (a shell's sleep) ends with it.
        request.new_session = true;
        auto child = platform::ChildProcess::start(request);
        if (!child) throw std::runtime_error(child.error());
        child_ = std::move(child).value();
    }
    ~RunningCopy() { stop(); }
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    std::uint32_t pid() const { return child_.identity().pid; }
    std::uint64_t creation_time() const { return child_.identity().creation_time; }
    // Whether it still runs (an exit is collected).
    bool running() {
        auto code = child_.exit_code();
        return code && !code->has_value();
    }
    void stop() {
        if (!child_.valid() || stopped_) return;
        stopped_ = true;
        // The group is the copy's pid for as long as the copy is not collected.
        ::kill(-static_cast<pid_t>(pid()), SIGKILL);
        (void)child_.terminate(1);
        (void)child_.wait();
    }

private:
    platform::ChildProcess child_;
    bool stopped_ = false;
};

// Ends a child of this process (SIGKILL) and waits for its end without
// collecting it: its exit code stays there to be read, as a Windows process
// object's does while a handle holds it, but it no longer runs and its image
// is no longer there to read.
inline void end_uncollected(std::uint32_t pid) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

}  // namespace pyrrox::testing
