// The physical network the machine uses without the tunnel, read from the
// adapter list and the routing table (never from the kernel or its TUN), and
// reduced to a one-line signature that stays the same while that network does.
#pragma once

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "runtime_state/base_network.h"
#include "services/network/ipv6_egress/default_routes.h"
#include "services/network/windows_tun_recovery/native_readers.h"
#include "vocabulary/result.h"

namespace pyrrox::base_network {

// The route the walk settled on, with the adapter facts taken from it.
struct ChosenRoute {
    const windows_tun_recovery::NativeAdapterRow* adapter = nullptr;
    ip::Address local_ipv4;
    std::uint8_t prefix_length = 32;
    ip::Address next_hop;
    std::vector<ip::Address> dns_servers;  // usable IPv4 servers in the adapter's order
};

// Walks the IPv4 default routes in their order and takes the first whose
// adapter, gateway, address and DNS servers all serve; each route passed over
// adds one diagnostic entry. Without a route: the failure joins the entries.
Result<ChosenRoute> choose_base_route(const std::vector<windows_tun_recovery::NativeAdapterRow>& adapters,
                                      const std::vector<ipv6_egress::DefaultRouteCandidate>& routes);

// The DNS texts as the snapshot keeps them: trimmed, no empty ones, in byte
// order, no repeats.
std::vector<std::string> normalize_dns_servers(std::vector<std::string> servers);

// Blocking: native queries and the write of base-network-cache.json, whose
// failures never reach the result. `check_ipv6` adds the local IPv6 egress path.
Result<runtime_state::BaseNetworkSnapshot> capture_base_network_snapshot(bool check_ipv6,
                                                                          const Clock& clock = system_clock());

}  // namespace pyrrox::base_network
