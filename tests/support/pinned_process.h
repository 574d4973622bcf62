// A process the test did not start itself, held by a process descriptor
// (pidfd): a signal sent through it reaches that very process, never the next
// holder of its id. Ids come back fast here: the system has 32,768 of them
// and a full suite starts hundreds of processes a second, so an id listed a
// moment ago may already name another test's new process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pyrrox::testing {

class PinnedProcess {
public:
    // The process that has `pid` now, provided `is_it` (which reads /proc for
    // that pid) holds once the descriptor is open and the process has not
    // ended by then; nothing otherwise.
    static std::optional<PinnedProcess> pin(int pid, const std::function<bool(int)>& is_it);

    PinnedProcess(PinnedProcess&& other) noexcept;
    PinnedProcess& operator=(PinnedProcess&& other) noexcept;
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;
    ~PinnedProcess();

    int pid() const { return pid_; }
    // True once it ended (an uncollected zombie has ended).
    bool ended() const;
    // Sends `number` to it; nothing once it ended.
    void signal(int number) const;

private:
    PinnedProcess(int pid, int descriptor) : pid_(pid), descriptor_(descriptor) {}
    int pid_ = -1;
    int descriptor_ = -1;
};

// Each of `pids` for which `is_it` holds, pinned.
std::vector<PinnedProcess> pin_processes(const std::vector<int>& pids, const std::function<bool(int)>& is_it);

// The start time of `pid` in clock ticks since boot (field 22 of
// /proc/<pid>/stat); nothing when there is no such process. The same from a
// text of that file.
std::optional<unsigned long long> process_start_ticks(int pid);
std::optional<unsigned long long> stat_start_ticks(const std::string& stat);

}  // namespace pyrrox::testing
