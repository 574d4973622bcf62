// Undoing what earlier builds' route journals say and nothing more: every
// journaled route is removed or restored only when the live row and its
// interface are proven to be the recorded ones; legacy direct routes that still
// serve a physical interface are archived, not deleted; what fails stays in the
// journal written back; orphaned TUN routes are scanned for last.
#pragma once

#include <cstdint>

#include "foundation/clock.h"
#include "services/network/system_route/orphaned_tun_routes.h"
#include "services/network/system_route/running_kernel_tun.h"
#include "services/network/system_route/recovery_journal.h"
#include "services/network/system_route/route_rows.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

inline constexpr const char* kDefensiveScanTarget = "pyrrox-tun-defensive-scan";

// Runs with the recovery coordinator lock held by the caller; takes no lock.
// `running_kernel` tells the orphan scan which TUN adapter a live kernel owns.
Result<RouteClearResult> clear_tun_routes(const RunningKernelTunQuery& running_kernel = running_kernel_tun,
                                          const Clock& clock = system_clock());

}  // namespace pyrrox::system_route
