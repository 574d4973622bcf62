// The kernel state the orphaned TUN route scan needs, from the kernel process
// inventory: whether a current kernel of this installation runs and, when one
// does, the TUN name of the configuration in use.
#pragma once

#include "services/system_route/orphaned_tun_routes.h"

namespace pyrrox::system_route {

// A legacy kernel alone does not count: it never made an own TUN of this
// configuration. The name is read only while a current kernel runs.
Result<RunningKernelTun> running_kernel_tun();

}  // namespace pyrrox::system_route
