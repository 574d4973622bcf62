#include "services/network/windows_native/local_networks.h"

#include <algorithm>
#include <set>
#include <string>

#include "services/network/system_route/adapter_classes.h"

namespace pyrrox::windows_native {

namespace {

namespace net = platform::net;

inline constexpr std::uint32_t kDadPreferred = 4;

std::uint32_t mask_v4(std::uint32_t value, unsigned prefix) {
    if (prefix == 0) return 0;
    return prefix >= 32 ? value : value & ~((std::uint32_t{1} << (32 - prefix)) - 1);
}

std::string cidr_text(std::uint32_t network, unsigned prefix) {
    return ip::format_address(ip::Address::v4(network)) + "/" + std::to_string(prefix);
}

bool is_local_candidate(std::uint32_t v) {
    const unsigned first = v >> 24, second = (v >> 16) & 0xff;
    return v != 0 && first != 127 && v != 0xffffffffu && !(first == 169 && second == 254);
}

}  // namespace

std::vector<NativeLocalNetwork> collect_local_networks(const std::vector<NativeAdapterRow>& rows) {
    std::vector<NativeLocalNetwork> out;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        for (const auto& unicast : row.unicast_addresses) {
            if (unicast.address.family != ip::Family::V4 || unicast.dad_state != kDadPreferred) continue;
            const std::uint32_t value = unicast.address.v4_value();
            if (!is_local_candidate(value)) continue;
            unsigned prefix = 32;
            if (unicast.on_link_prefix_length) {
                if (*unicast.on_link_prefix_length > 32) continue;
                prefix = *unicast.on_link_prefix_length;
            }
            std::string cidr = cidr_text(mask_v4(value, prefix), prefix);
            if (!seen.insert(std::to_string(row.interface_index) + "|" + cidr).second) continue;
            NativeLocalNetwork network;
            network.local_network_cidr = std::move(cidr);
            network.interface_index = row.interface_index;
            network.interface_alias = row.alias;
            network.local_ipv4 = ip::format_address(unicast.address);
            network.prefix_length = static_cast<std::uint8_t>(prefix);
            network.is_pyrrox_tun = is_own_tun_by_alias_or_description(row);
            network.is_virtual = system_route::is_virtual_adapter(row);
            network.is_active_physical = is_active_physical_adapter(row);
            out.push_back(std::move(network));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const NativeLocalNetwork& a, const NativeLocalNetwork& b) {
        if (a.interface_index != b.interface_index) return a.interface_index < b.interface_index;
        return a.local_network_cidr < b.local_network_cidr;
    });
    return out;
}

void order_local_network_route_candidates(std::vector<LocalRouteCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const LocalRouteCandidate& a, const LocalRouteCandidate& b) {
        if (a.prefix_length != b.prefix_length) return a.prefix_length > b.prefix_length;
        if (a.route_metric != b.route_metric) return a.route_metric < b.route_metric;
        if (a.interface_metric != b.interface_metric) return a.interface_metric < b.interface_metric;
        return a.interface_index < b.interface_index;
    });
}

std::vector<NativeLocalNetworkRoute> collect_local_network_routes(
    const std::vector<NativeLocalNetwork>& networks, const std::vector<NativeAdapterRow>& rows,
    const std::vector<net::MibIpforwardRow2>& ipv4_rows, const ipv6_egress::InterfaceMetrics& ipv4_metrics) {
    std::vector<NativeLocalNetworkRoute> out;
    for (const auto& network : networks) {
        auto local = ip::parse_address_of(ip::Family::V4, network.local_ipv4);
        if (!local) continue;
        std::vector<LocalRouteCandidate> candidates;
        for (const auto& row : ipv4_rows) {
            const auto& prefix = row.destination_prefix;
            if (prefix.prefix.family != net::kAfInet || prefix.prefix_length > 32) continue;
            auto destination = windows_tun_recovery::address_of(prefix.prefix);
            auto next_hop = windows_tun_recovery::address_of(row.next_hop);
            if (!destination || !next_hop) continue;  // a next hop of neither family
            if (prefix.prefix_length != 0 && !ip::in_prefix(*local, *destination, prefix.prefix_length)) continue;
            auto metric = ipv4_metrics.find(row.interface_index);
            candidates.push_back({*destination, prefix.prefix_length, row.interface_index, row.metric, *next_hop,
                                  metric != ipv4_metrics.end() ? metric->second
                                                               : ipv6_egress::kUnreadableInterfaceMetric});
        }
        order_local_network_route_candidates(candidates);
        for (std::size_t position = 0; position < candidates.size(); ++position) {
            const auto& c = candidates[position];
            NativeLocalNetworkRoute route;
            route.local_network_cidr = network.local_network_cidr;
            route.local_interface_index = network.interface_index;
            route.local_interface_alias = network.interface_alias;
            route.local_ipv4 = network.local_ipv4;
            const std::uint32_t destination = c.destination.v4_value();
            route.destination_cidr = cidr_text(mask_v4(destination, c.prefix_length), c.prefix_length);
            route.destination_prefix_length = c.prefix_length;
            route.route_interface_index = c.interface_index;
            route.next_hop = ip::format_address(c.next_hop);
            route.route_metric = c.route_metric;
            route.interface_metric = c.interface_metric;
            route.route_interface_alias = interface_alias_for(rows, c.interface_index);
            if (const auto* adapter = adapter_for_interface(rows, c.interface_index)) {
                route.route_interface_is_pyrrox_tun = is_own_tun_by_alias_or_description(*adapter);
                route.route_interface_is_virtual = system_route::is_virtual_adapter(*adapter);
                route.route_interface_is_active_physical = is_active_physical_adapter(*adapter);
            }
            route.is_exact_local_network_route =
                c.prefix_length == network.prefix_length &&
                cidr_text(mask_v4(destination, network.prefix_length), network.prefix_length) ==
                    network.local_network_cidr;
            route.is_effective_for_local_address = position == 0;
            out.push_back(std::move(route));
        }
    }
    return out;
}

}  // namespace pyrrox::windows_native
