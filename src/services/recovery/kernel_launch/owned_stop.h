// Stopping this installation's kernels, whoever started them: each one listed
// by the inventory is proven to be the same process (image and creation time)
// before it is terminated, and a second inventory proves none is left.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

inline constexpr std::uint32_t kOwnedStopWaitMs = 10'000;

// The kernels of an installation folder (none: the current installation).
using CoreInventory = std::function<Result<std::vector<kernel_process::ManagedCoreProcess>>(
    const std::optional<platform::Path>& installation_dir)>;

// Stops the listed kernels in inventory order, ending at the first failure. A
// process whose identity changed since the inventory is left running
// ("owned-stop identity changed pid=<pid>; process preserved"), and so are the
// ones after it. Each termination is confirmed within 10 s; the run succeeds
// only when a fresh inventory lists nothing.
Result<void> owned_stop_core_process(const std::optional<platform::Path>& installation_dir,
                                     const CoreInventory& inventory = kernel_process::list_managed_core_processes);

}  // namespace pyrrox::kernel_launch
