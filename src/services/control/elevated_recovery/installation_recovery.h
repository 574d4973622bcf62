// Installation recovery: before an installation's files go, no GUI copy
// started from its folder may still run and the machine's network changes are
// undone. The folder comes from the command line of an elevated process, so
// it is refused before anything is waited for unless it is an absolute,
// existing folder (not a link) holding one of the known executables; it only
// tells the kernel clean-up which installation's kernels are ours, and
// nothing is deleted under it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "services/control/elevated_recovery/installer_supervision.h"
#include "services/control/elevated_recovery/network_recovery_run.h"
#include "vocabulary/result.h"

namespace pyrrox::elevated_recovery {

// The GUI executables of an installation, looked for in this order.
inline constexpr std::array<std::string_view, 3> kGuiExecutableNames{"pyrrox-desktop.exe", "zarodeduv_desktop.exe",
                                                                     "pyrrox.exe"};
inline constexpr std::chrono::seconds kGuiExitLimit{30};

inline constexpr const char* kInstallationRecoveryNeedsElevation = "installation recovery requires elevation";
inline constexpr const char* kInstallationRootNotAbsolute =
    "installation root must be an absolute application directory";
inline constexpr const char* kInstallationDirectoryUnavailable = "installation directory unavailable";
inline constexpr const char* kInstallationDirectoryUnknown = "installation directory has no known Pyrrox executable";
inline constexpr const char* kGuiExitUnconfirmed =
    "Pyrrox process exit is unconfirmed; close Pyrrox and retry maintenance";

// The recovery's result, and the closing look for GUI copies that came back
// (its failure does not fail the recovery; the caller decides).
struct InstallationRecoveryOutcome {
    NetworkRecoveryResult recovery;
    Result<void> closing_confirmation = success();
};

// The root in Windows terms, checked and made canonical: its final path
// ("\\?\C:\...") once it is proven a folder of an installation.
Result<std::string> validate_installation_root(std::string_view root);

// Until no process runs one of the GUI executables of `directory` (this one
// never counts) and no runtime host of this user holds its owner mutex:
// every 250 ms, at most 30 s. With a supervision, its check comes first at
// every poll.
Result<void> confirm_gui_processes_exited(const std::string& directory, InstallerMaintenanceSupervision* supervision,
                                          const NetworkRecoveryServices& services);

// Elevation, the root, the runtime_shutdown phase (with a supervision), the
// GUI exit, network recovery's clear in its uninstall form, and the closing
// confirmation without supervision.
Result<InstallationRecoveryOutcome> run_installation_recovery(std::string_view root,
                                                              InstallerMaintenanceSupervision* supervision,
                                                              const NetworkRecoveryServices& services);

}  // namespace pyrrox::elevated_recovery
