#include "services/system_route/running_kernel_tun.h"

#include <algorithm>

#include "services/kernel_process/core_inventory.h"
#include "services/kernel_process/kernel_config_files.h"

namespace pyrrox::system_route {

Result<RunningKernelTun> running_kernel_tun() {
    auto kernels = kernel_process::list_managed_core_processes();
    if (!kernels) return kernels.failure();
    const bool current = std::any_of(kernels->begin(), kernels->end(),
                                     [](const kernel_process::ManagedCoreProcess& k) { return !k.legacy; });
    if (!current) return RunningKernelTun{};
    auto name = kernel_process::read_tun_interface_name();
    if (!name) return name.failure();
    return RunningKernelTun{true, std::move(name).value()};
}

}  // namespace pyrrox::system_route
