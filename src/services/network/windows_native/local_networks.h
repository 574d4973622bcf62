// Which IPv4 networks the adapters are attached to, and which IPv4 routes
// contain each local address, most specific first, so a report can tell
// whether a LAN's own subnet route is there and which route is in effect for
// the address. Pure functions of what the snapshot has read already.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ip_address.h"
#include "platform/ip_helper.h"
#include "services/network/ipv6_egress/default_routes.h"
#include "services/network/windows_native/adapter_kinds.h"
#include "services/network/windows_native/native_network_state.h"

namespace pyrrox::windows_native {

// Preferred IPv4 addresses outside 0.0.0.0, 127/8, 255.255.255.255 and
// 169.254/16, one per (interface, network), sorted by interface index and
// then by the CIDR text.
std::vector<NativeLocalNetwork> collect_local_networks(const std::vector<NativeAdapterRow>& rows);

struct LocalRouteCandidate {
    ip::Address destination;
    std::uint8_t prefix_length = 0;
    std::uint32_t interface_index = 0;
    std::uint32_t route_metric = 0;
    ip::Address next_hop;
    std::uint32_t interface_metric = 0;
};

// Longest prefix, then lowest route metric, interface metric and interface
// index; ties keep their table order.
void order_local_network_route_candidates(std::vector<LocalRouteCandidate>& candidates);

// For each local network in order, the IPv4 rows that contain its address,
// ordered as above, the first one marked as in effect.
std::vector<NativeLocalNetworkRoute> collect_local_network_routes(
    const std::vector<NativeLocalNetwork>& networks, const std::vector<NativeAdapterRow>& rows,
    const std::vector<platform::net::MibIpforwardRow2>& ipv4_rows, const ipv6_egress::InterfaceMetrics& ipv4_metrics);

}  // namespace pyrrox::windows_native
