// The scan for routes a killed kernel left on the system's own TUN adapters:
// only rows shaped like the kernel's own, that no journal record accounts for,
// on an adapter proven to be the kernel's, read back unchanged before and gone
// after the delete. A kernel that still runs keeps its adapter untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/network/system_route/route_journal.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

// Whether a kernel of this installation runs and, when one does, the alias of
// the TUN adapter the configuration it runs names: nothing when that
// configuration has no TUN inbound (a proxy-mode kernel owns no adapter).
struct RunningKernelTun {
    bool running = false;
    std::optional<std::string> tun_name;
};
using RunningKernelTunQuery = std::function<Result<RunningKernelTun>()>;

struct OrphanedTunRouteReport {
    std::uint64_t removed = 0;  // deleted and confirmed absent; saturates
    std::vector<std::string> messages;
    bool operator==(const OrphanedTunRouteReport&) const = default;
};

inline constexpr const char* kKernelStateUnknown = "TUN route deletion skipped: kernel state unknown: ";

// `tun_set`: interface indexes of the own TUN adapters; `records`: the journal's.
// The caller holds the recovery coordinator lock.
Result<OrphanedTunRouteReport> remove_orphaned_tun_routes(const std::vector<std::uint32_t>& tun_set,
                                                          const std::vector<RouteOwnershipRecord>& records,
                                                          const RunningKernelTunQuery& running_kernel);

}  // namespace pyrrox::system_route
