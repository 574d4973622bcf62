// What the route tests share: the kernel's own TUN adapter on a simulated
// machine, whether a route row is there, and a kernel that is not running.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "services/network/system_route/orphaned_tun_routes.h"
#include "services/network/system_route/route_rows.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/sim_network.h"

namespace pyrrox::system_route::test {

// An adapter named as the system's TUN, with the GUID the kernel gives it.
inline std::uint32_t own_tun(const std::string& alias, std::uint32_t index) {
    return testing::add_adapter(
        testing::tun_adapter(alias, index, platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid(alias))));
}

// Whether a row with the key is in a fresh table; several rows count as there.
inline bool route_present(std::uint32_t index, const std::string& destination, std::uint8_t length,
                          const std::string& hop) {
    RouteRowImage key;
    key.interface_index = index;
    key.destination = destination;
    key.prefix_length = length;
    key.next_hop = hop;
    auto found = find_current_route_row(key);
    if (!found && found.error() == "ambiguous current route rows; configuration preserved") return true;
    if (!found) throw std::runtime_error(found.error());
    return found->has_value();
}

inline RunningKernelTunQuery no_kernel() {
    return [] { return Result<RunningKernelTun>(RunningKernelTun{}); };
}

}  // namespace pyrrox::system_route::test
