// The kernels of this installation that are running, whoever started them:
// processes whose image is exactly one of the installation's kernel files (the
// current sing-box.exe and the legacy xray.exe, each in "binaries" or beside
// the executable). Nothing is stopped on the strength of a file name alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// A Windows path at which a kernel executable may live.
struct CoreCandidate {
    std::string path;
    bool legacy = false;
    bool operator==(const CoreCandidate&) const = default;
};

struct ManagedCoreProcess {
    std::uint32_t pid = 0;
    std::string executable_path;  // the image path of its identity
    std::uint64_t creation_time = 0;
    bool legacy = false;
    bool operator==(const ManagedCoreProcess&) const = default;
};

struct SnapshotCoreProcess {
    std::uint32_t pid = 0;
    ProcessIdentity identity;
};

// A process with a candidate's file name whose identity this account may not
// read (access denied): perhaps another program's, never known to be ours, so
// it is reported with the read's failure and never acted on.
struct DeniedCoreProcess {
    std::uint32_t pid = 0;
    std::string error;
    bool operator==(const DeniedCoreProcess&) const = default;
};

struct CoreProcessSnapshot {
    std::vector<SnapshotCoreProcess> processes;
    std::vector<DeniedCoreProcess> denied;
};

struct CoreProcessInventory {
    std::vector<ManagedCoreProcess> processes;
    std::vector<DeniedCoreProcess> denied;
};

// The four candidates of a trusted installation folder (a Windows path), in
// the order they are matched.
std::vector<CoreCandidate> core_process_candidates(std::string_view trusted_dir);

// The running processes whose file name is a candidate's (ASCII case ignored)
// and whose image path compares equal to that candidate, in snapshot order.
// A process gone before its identity is read is skipped; one whose identity
// read is refused with access denied is skipped and listed as denied; any
// other failure of a read ends the snapshot.
Result<CoreProcessSnapshot> snapshot_core_processes(const std::vector<std::string>& candidate_paths);

// The kernels running from the installation folder (`current_installation_dir()`
// when none is given), which must be an absolute, existing folder; a candidate
// that resolves outside it fails the whole inventory, so that nothing is
// stopped. Beside them, the snapshot's denied processes.
Result<CoreProcessInventory> inventory_core_processes(
    const std::optional<platform::Path>& installation_dir = std::nullopt);

// The inventory's kernels that are the client's own, alone: what may be
// acted on. A process of the current image counts only when the launch
// record names it (pid and creation time), a kernel the client started and
// lost included; a copy started by hand is left alone. Legacy ones count.
Result<std::vector<ManagedCoreProcess>> list_managed_core_processes(
    const std::optional<platform::Path>& installation_dir = std::nullopt);

}  // namespace pyrrox::kernel_process
