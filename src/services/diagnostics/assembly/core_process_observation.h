// The process and port members of the diagnostic system snapshot: the kernel
// executable of the installation, the managed kernel processes and whether
// each is still the one enumerated, their TCP sockets, and who holds the
// three local kernel ports. Read-only: nothing is stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "platform/files.h"

namespace pyrrox::diagnostic_assembly {

inline constexpr std::string_view kXrayProcessesCompatibilityScope = "all-managed-current-and-legacy-cores";

// Whether two Windows paths name the same file component by component: the
// separator style does not count, letter case does.
bool same_path_components(std::string_view a, std::string_view b);

// Adds the members "managedExecutablePath", "managedExecutableExists",
// "managedCoreProcesses", "singBoxProcesses", "legacyXrayProcesses",
// "xrayProcesses", "managedCoreScope", "xrayProcessesCompatibilityScope",
// "portObservations", "ports" and "externalPortConflicts" to `snapshot`, and a
// collection error for each failed read. The listening sockets are read once;
// the TCP table once per managed process.
void observe_core_processes(json::Value& snapshot, const std::optional<platform::Path>& resource_dir,
                            std::vector<std::string>& collection_errors);

}  // namespace pyrrox::diagnostic_assembly
