// Whether a kernel of this installation still runs and what it left behind,
// for the flows that must decide whether the machine is clean: the bounded
// status read, the installation's kernel processes (current and legacy), what
// Windows says about the configured TUN alias, and whether a route journal is
// there. Every source that fails is recorded under a key of its own and clears
// "checked"; the others are still collected. Processes of a kernel's name that
// this account may not read are not ours: listed apart, as
// "deniedCoreProcesses" ({"pid", "error"} each), only when there are any.
#pragma once

#include <optional>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "services/kernel/kernel_process/runtime_health_check.h"

namespace pyrrox::kernel_launch {

// A JSON object whose keys are kept sorted, so a written one lists them in order.
using KernelHealthSnapshot = json::Value;

inline constexpr std::chrono::milliseconds kKernelHealthTimeout{300};
inline constexpr std::string_view kManagedCoreScope = "current-and-legacy-exact-installation-paths";
inline constexpr std::string_view kAliasObservationIncomplete = "native TUN alias association observation incomplete";

// The installation folder is the running executable's when none is given. The
// clock, sleeper and readiness probe go to the bounded status read (300 ms).
KernelHealthSnapshot check_kernel_health(kernel_process::KernelProcessState& state,
                                         const std::optional<platform::Path>& installation_dir = std::nullopt,
                                         const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper(),
                                         const kernel_process::ReadinessProbe& probe = {});

}  // namespace pyrrox::kernel_launch
