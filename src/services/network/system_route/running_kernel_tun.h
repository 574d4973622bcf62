// The kernel state the orphaned TUN route scan needs, from the kernel process
// inventory: whether a current kernel of this installation runs and, when one
// does, the TUN name of the configuration it runs: the launch's copy in the
// elevated side's private folder, never the roaming sing-box-config.json,
// which any program of the user can rewrite to spare an adapter.
#pragma once

#include "services/network/system_route/orphaned_tun_routes.h"

namespace pyrrox::system_route {

// A legacy kernel alone does not count: it never made an own TUN of this
// configuration. The configuration is read only while a current kernel runs;
// without its copy (a kernel of an earlier build) the state is unknown.
Result<RunningKernelTun> running_kernel_tun();

}  // namespace pyrrox::system_route
