// Running programs as candidates for program rules: a Toolhelp snapshot of the
// machine's processes, each one's identity read within a count and a time
// limit, and the processes grouped by executable. `list_running_programs`
// offers every running program (and a placeholder for each process that
// cannot be read); `list_related_programs` offers the programs the selected
// ones have started, following verified parent links only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

inline constexpr std::size_t kMaxExaminedProcesses = 2000;
inline constexpr std::chrono::seconds kProcessReadBudget{3};
inline constexpr std::size_t kMaxSelectedPaths = 100;
inline constexpr std::size_t kMaxParentLinks = 32;

struct SnapshotProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string executable_file_name;
};

struct RunningProgramRecord {
    std::string executable_path;
    std::uint64_t creation_time = 0;
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
};

struct ProgramInstance {
    std::uint32_t pid = 0;
    std::string creation_time;  // decimal; "" for a placeholder
    bool operator==(const ProgramInstance&) const = default;
};

struct ProgramCandidate {
    std::string id;
    std::string name;
    std::optional<std::string> executable_path;
    std::optional<std::string> directory;
    std::vector<ProgramInstance> instances;
    bool relation_verified = false;
    bool operator==(const ProgramCandidate&) const = default;
};

struct ProgramCandidateList {
    std::vector<ProgramCandidate> candidates;
    bool limited = false;
    std::uint64_t unreadable_count = 0;
    // Compact JSON, keys in declaration order, null for an absent path or folder.
    std::string serialize() const;
};

struct ProgramProcessCollection {
    std::vector<RunningProgramRecord> records;
    std::vector<ProgramCandidate> unreadable;
    bool limited = false;
};

// What the listings need of the machine, in one table so that tests can
// script any number of processes: the snapshot, the identity read (none: the
// process is gone; a failure: it exists but cannot be read) and the clock.
struct ProcessListingOps {
    std::function<Result<std::vector<SnapshotProcessEntry>>()> snapshot;
    std::function<Result<std::optional<kernel_process::ProcessIdentity>>(std::uint32_t pid)> read_identity;
    const Clock* clock = nullptr;
};
// Toolhelp, `read_running_process_identity` and the system clock.
ProcessListingOps system_process_listing_ops();

// Toolhelp: entries of pid 5 and above, names up to their first NUL (U+FFFD
// for an unpaired surrogate); "program_rules_process_snapshot_limited" when the
// snapshot cannot be made or its walk ends with another error than 18.
Result<std::vector<SnapshotProcessEntry>> snapshot_processes();

Result<ProgramProcessCollection> collect_program_processes(const ProcessListingOps& ops);
std::vector<ProgramCandidate> group_program_candidates(std::vector<RunningProgramRecord> records,
                                                       bool relation_verified);
Result<ProgramCandidateList> collect_running_programs(const ProcessListingOps& ops);
Result<ProgramCandidateList> collect_related_programs(const std::vector<std::string>& selected_paths,
                                                      const ProcessListingOps& ops);

// The commands: one blocking job each, gate first.
Result<std::string> list_running_programs(AppHandle& app);
Result<std::string> list_related_programs(AppHandle& app, const std::vector<std::string>& selected_paths);

}  // namespace pyrrox::commands::program_routing
