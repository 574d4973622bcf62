#include "services/network/system_route/running_kernel_tun.h"

#include <algorithm>

#include "services/kernel/kernel_process/core_inventory.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/private_config.h"

namespace pyrrox::system_route {

Result<RunningKernelTun> running_kernel_tun() {
    auto kernels = kernel_process::list_managed_core_processes();
    if (!kernels) return kernels.failure();
    const bool current = std::any_of(kernels->begin(), kernels->end(),
                                     [](const kernel_process::ManagedCoreProcess& k) { return !k.legacy; });
    if (!current) return RunningKernelTun{};
    auto configuration = kernel_process::read_running_kernel_config();
    if (!configuration) return configuration.failure();
    return RunningKernelTun{true, kernel_process::tun_interface_name_in(*configuration)};
}

}  // namespace pyrrox::system_route
