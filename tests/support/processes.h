// Running the built programs as child processes and collecting what they did.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {

struct ProcessResult {
    int exit_code = -1;  // 128 + signal when a signal ended it
    std::string out;
    std::string err;
};

// This process's environment with `env` laid over it, as "NAME=value" entries.
std::vector<std::string> child_environment(const Environment& env);

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args, const Environment& env);

// The live processes running `program` on `machine` (its root is the
// PYRROX_SIM_ROOT of their environment): whatever the test started there,
// detached or re-parented ones too, and never another run's or a demo's
// copy of the same program.
std::vector<int> machine_processes_running(const TempMachine& machine, const std::filesystem::path& program);
// Whether the process `pid` is one of those.
bool runs_on_machine(int pid, const TempMachine& machine, const std::filesystem::path& program);
// Sends `number` to each of them, each held by descriptor once checked, so
// that an id one of them gave up meanwhile is not signalled in its place.
void signal_machine_processes(const TempMachine& machine, const std::filesystem::path& program, int number);
// The same for every program: each live process whose environment names
// `root` as its simulated machine (this process aside).
std::vector<int> processes_on_machine(const std::filesystem::path& root);
// Ends (SIGKILL) every live process on the machine at `root` and waits, at
// most `limit`, until none is left. TempMachine does so at its end once
// anything was started on it, so that nothing a test started there (a
// relaunched client, its web view's helpers, a runtime host, a kernel)
// outlives the test, however the test ended.
void end_processes_on_machine(const std::filesystem::path& root,
                              std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether the process `pid` has ended: it is gone, or every thread of it has
// ended and it waits to be reaped. A process whose first thread is a zombie
// while another still runs has not: it still holds its children (a client's
// runtime host is its child until then, and would be taken for it).
bool process_has_ended(int pid);
// A child of this process whose first thread has ended while a second one
// waits, once its first thread shows as a zombie; -1 when none could be made
// so. The caller ends and collects it.
int fork_with_first_thread_ended();

// Whether `file` was last written after the process `pid` began; nothing when
// either cannot be read. The start is known to its clock tick only (10 ms),
// so a write counts as after it once past the end of that tick: a write made
// before the process was started never counts, whatever the tick.
std::optional<bool> written_after_start_of(const std::filesystem::path& file, int pid);

// Polls `ready` until it is true or the time is up; gives the last answer.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A child whose standard input and output the test holds: it reads what the
// child writes line by line, and ends its input to tell it to finish.
class PipedProcess {
public:
    // `env` is laid over this process's environment.
    PipedProcess(const std::string& program, const std::vector<std::string>& args, const Environment& env = {});
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // The next line of its output without the line feed; empty at its end.
    std::string read_line();
    // Writes one line (a line feed added) to its standard input.
    void write_line(const std::string& line);
    // Closes its standard input and waits for it to exit; gives the exit code.
    int finish();
    // Sends it `number` (SIGKILL: ended where it is, as a crash ends it).
    void signal(int number);
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string pending_;
};

}  // namespace pyrrox::testing
