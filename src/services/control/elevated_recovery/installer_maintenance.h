// Installer maintenance: the installer starts the executable elevated, naming
// its own process. The run proves that the process which started it is that
// installer, prepares its report folder, then makes sure no GUI copy of the
// installation runs and undoes the machine's network changes, supervised by the
// 150 s budget and the installer's life, and leaves a durable report. Nothing
// reaches standard output: the exit code and the report tell the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/control/elevated_recovery/network_recovery_run.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::elevated_recovery {

inline constexpr ErrorCode kParentSnapshotFailed{"installer_maintenance_parent_snapshot_failed"};
inline constexpr ErrorCode kParentSnapshotMissing{"installer_maintenance_parent_snapshot_missing"};
inline constexpr ErrorCode kParentMismatch{"installer_maintenance_parent_mismatch"};
inline constexpr ErrorCode kParentOpenFailed{"installer_maintenance_parent_open_failed"};
inline constexpr ErrorCode kParentIdentityUnavailable{"installer_maintenance_parent_identity_unavailable"};
inline constexpr ErrorCode kParentIdentityInvalid{"installer_maintenance_parent_identity_invalid"};
inline constexpr ErrorCode kReportDirectoryFailed{"installer_maintenance_report_directory_failed"};
inline constexpr ErrorCode kInstallationUnconfirmed{"installer_maintenance_installation_unconfirmed"};

inline constexpr const char* kInstallerMaintenanceNeedsElevation = "installer maintenance requires elevation";
inline constexpr const char* kInstalledExecutablePathUnavailable = "installed executable path unavailable";
inline constexpr const char* kInstalledExecutableDirectoryUnavailable = "installed executable directory unavailable";

struct InstallerParentIdentity {
    std::uint32_t pid = 0;
    std::uint64_t creation_time = 0;
    bool operator==(const InstallerParentIdentity&) const = default;
};

// The installer named on the command line must be the process that started
// this one, created before it, and still running.
Result<InstallerParentIdentity> check_installer_parent_identity(std::uint32_t given_pid,
                                                                std::uint32_t snapshot_parent_pid,
                                                                std::uint64_t parent_creation_time,
                                                                std::uint64_t own_creation_time, bool installer_running);

// The whole run for the installer `installer_pid`. A failure before the report
// exists writes nothing; after, the report is always finished. The failure's
// code gives the exit code (`app::installer_maintenance_exit_code`).
Result<void> run_installer_maintenance(std::uint32_t installer_pid, const std::optional<std::string>& installation_root,
                                       const NetworkRecoveryServices& services);

}  // namespace pyrrox::elevated_recovery
