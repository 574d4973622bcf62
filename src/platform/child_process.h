// Starting other programs as real child processes, owning them, and finding a
// process again by its identity.
//
// Exit codes are reported as Windows reports them: a normal exit gives its code;
// a child ended by a crash signal gives that crash's Windows status (SIGSEGV
// 0xC0000005, SIGILL 0xC000001D, SIGFPE 0xC0000094); `terminate(code)` reports
// `code`; any other signal gives 128 + the signal.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocabulary/result.h"
#include "platform/files.h"

namespace pyrrox::platform {

inline constexpr std::uint32_t kAccessViolationStatus = 0xC0000005;
inline constexpr std::uint32_t kIllegalInstructionStatus = 0xC000001D;
inline constexpr std::uint32_t kIntegerDivideByZeroStatus = 0xC0000094;

inline constexpr std::uint32_t kDetachedProcess = 0x00000008;
inline constexpr std::uint32_t kCreateNewProcessGroup = 0x00000200;
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// Where one of the child's standard streams goes.
struct StdioTarget {
    enum class Kind { Inherit, NullDevice, File, Handle, Pipe };
    Kind kind = Kind::Inherit;
    Path path;            // for File: read for input; created or truncated for output
    bool append = false;  // for File output: appended to instead of truncated
    // For Handle: a file this process opened; the child gets a duplicate of it
    // (one open file shared, as DuplicateHandle gives), this process keeps its own.
    std::shared_ptr<const platform::File> handle;

    static StdioTarget inherit() { return {}; }
    static StdioTarget null_device() { return {Kind::NullDevice, {}, false, {}}; }
    static StdioTarget file(Path path, bool append = false) { return {Kind::File, std::move(path), append, {}}; }
    static StdioTarget open_file(std::shared_ptr<const platform::File> file) {
        return {Kind::Handle, {}, false, std::move(file)};
    }
    // Output only: a pipe whose reading end this process keeps
    // (`ChildProcess::read_piped_output`).
    static StdioTarget pipe() { return {Kind::Pipe, {}, false, {}}; }
};

enum class OutputStream { Output, Error };

struct LaunchRequest {
    Path executable;
    std::vector<std::string> arguments;  // after the program path
    // Variables set (or replaced) in the child's environment; the rest of this
    // process's environment is inherited unless `inherit_environment` is false.
    // This process's own environment is never changed.
    std::vector<std::pair<std::string, std::string>> environment;
    bool inherit_environment = true;
    std::optional<Path> working_folder;  // this process's when absent
    StdioTarget standard_input = StdioTarget::inherit();
    StdioTarget standard_output = StdioTarget::inherit();
    StdioTarget standard_error = StdioTarget::inherit();
    // The child leads a session of its own (no controlling terminal, not in this
    // process's group).
    bool new_session = false;
    // CreateProcessW's creation flags (kCreateNoWindow, ...), as a Windows
    // start would pass them; the simulated machine records them with the start.
    std::uint32_t creation_flags = 0;
    // When set, the program run is the file open here (one the caller has
    // checked through this very handle), whatever `executable` names by the time
    // of the start; `executable` remains the program's name (its first argument
    // and the records). The file must stay open until `start` returns.
    const File* image = nullptr;
};

// A process as Windows names one for good: its id and its creation time (a file-time
// count, 100 ns units since 1601-01-01 UTC). A pid the system handed to a later
// process has another creation time, so the two are never confused.
//
// The creation time is the process's start in ticks since boot plus the boot time
// the system reports; a step of the wall clock between two readings changes the boot
// time, which makes an identity recorded before it fail to match (the process then
// counts as gone, never as another one).
struct ProcessIdentity {
    std::uint32_t pid = 0;
    std::uint64_t creation_time = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

// The creation time of a running process (or one that ended and was not yet
// collected); a failure when there is no such process.
Result<std::uint64_t> process_creation_time(std::uint32_t pid);

// Whether the process of this identity still runs: the pid names a process of
// that creation time, and it has not ended (a zombie has). One read of the
// process's status.
bool process_still_running(const ProcessIdentity& identity);

// Exit code of a wait status as Windows would report it (see the top of this file).
std::uint32_t windows_exit_code(int wait_status);

// A process this process started and owns. Every call addresses exactly the child
// that was started: its pid cannot pass to another process before the child is
// collected, which only this handle does.
//
// Dropping the handle does not end the child (as closing a Windows process handle
// does not); a child still running then is collected in the background when it
// ends, so it never lingers as a zombie.
class ChildProcess {
public:
    // Starts the program. A program that cannot be started, or a stdio file that
    // cannot be opened, is a failure carrying the system's error. The child holds
    // its standard streams and nothing else of this process's open descriptors.
    static Result<ChildProcess> start(const LaunchRequest& request);

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool valid() const { return identity_.pid != 0; }
    const ProcessIdentity& identity() const { return identity_; }

    // Waits until the child ends, at most `limit` (or until `stop` is requested).
    // Gives the exit code, or nothing when the child is still running.
    Result<std::optional<std::uint32_t>> wait_for(std::chrono::milliseconds limit, std::stop_token stop = {});
    // Waits without a limit.
    Result<std::uint32_t> wait();
    // The exit code when the child has ended, without waiting.
    Result<std::optional<std::uint32_t>> exit_code() { return wait_for(std::chrono::milliseconds(0)); }

    // Ends the child at once (SIGKILL), as TerminateProcess does: once collected it
    // reports `exit_code`. A child that has already ended keeps its own code.
    // On the simulated machine it passes the fault table as TerminateProcess
    // (key: the pid) first, so a refusal reaches a running and an ended child alike.
    Result<void> terminate(std::uint32_t exit_code);

    // Asks the child to end by itself, without waiting: the console's break
    // event sent to its process group, as a console program receives Ctrl+Break
    // on Windows (SIGTERM here). A program that handles it ends cleanly, giving
    // back what it made; one that does not keeps running. Nothing for a child
    // that has ended already. On the simulated machine it passes the fault table
    // as GenerateConsoleCtrlEvent (key: the pid) first.
    Result<void> request_end();

    // Gives up ownership without ending the child: it is collected in the background.
    void release();

    // What the child wrote to a piped stream (`StdioTarget::pipe`) since the last
    // call, without waiting: appended to `into` while it holds fewer than `limit`
    // bytes, the rest read and dropped so the child never blocks on a full pipe.
    // True once the stream has ended (no writer holds it any more).
    Result<bool> read_piped_output(OutputStream stream, std::string& into, std::size_t limit);

private:
    Result<bool> signal_if_running(std::string_view call, int signal, std::string_view failure_prefix);
    Result<std::optional<std::uint32_t>> collect(bool block);
    void close_pipes();

    ProcessIdentity identity_;
    int pidfd_ = -1;  // -1 where the system offers no process descriptors
    std::optional<std::uint32_t> exit_code_;
    std::optional<std::uint32_t> terminated_with_;
    int output_pipes_[2] = {-1, -1};  // reading ends of piped standard output and error
};

// A process found again by its identity (e.g. one a previous run started): refused
// when the pid now names another process (its creation time differs) or none.
class ProcessHandle {
public:
    static Result<ProcessHandle> open(const ProcessIdentity& identity);

    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    const ProcessIdentity& identity() const { return identity_; }
    // True when the process ended within `limit` (its exit code belongs to its
    // parent and is not available here).
    Result<bool> wait_for(std::chrono::milliseconds limit, std::stop_token stop = {});
    // Ends the process at once (SIGKILL). The signal goes to the very process that
    // was opened, never to a later holder of its pid.
    Result<void> terminate();

private:
    ProcessIdentity identity_;
    int pidfd_ = -1;
};

// Starts the program and does not wait; the child is not left as this process's
// zombie. Gives the child's process id. A program that cannot be executed is a
// failure carrying the system's error.
Result<std::uint32_t> launch_detached(const LaunchRequest& request);

// Starts the program and waits for it; gives its exit code as Windows reports it.
Result<std::uint32_t> launch_and_wait(const LaunchRequest& request);

}  // namespace pyrrox::platform
