#include "services/network/ipv6_egress/default_routes.h"

#include <algorithm>
#include <optional>

#include "services/network/system_route/adapter_classes.h"
#include "services/network/windows_tun_recovery/native_readers.h"

namespace pyrrox::ipv6_egress {
namespace {

bool is_default_destination(std::uint16_t family, const net::IpAddressPrefix& destination) {
    if (destination.prefix_length != 0 || destination.prefix.family != family) return false;
    const auto& bytes = destination.prefix.address;
    const std::size_t width = family == net::kAfInet ? 4 : 16;
    return std::all_of(bytes.begin(), bytes.begin() + width, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

InterfaceMetrics read_interface_metrics(std::uint16_t family, const std::vector<net::MibIpforwardRow2>& rows) {
    InterfaceMetrics metrics;
    for (const auto& row : rows) metrics.emplace(row.interface_index, 0);
    for (auto& [index, metric] : metrics) {
        auto entry = system_route::read_ip_interface_entry(family, index);
        metric = entry ? entry->metric : kUnreadableInterfaceMetric;
    }
    return metrics;
}

std::vector<DefaultRouteCandidate> select_default_routes(std::uint16_t family,
                                                         const std::vector<net::MibIpforwardRow2>& rows,
                                                         const InterfaceMetrics& metrics) {
    std::vector<DefaultRouteCandidate> candidates;
    if (family != net::kAfInet && family != net::kAfInet6) return candidates;
    for (const auto& row : rows) {
        if (!is_default_destination(family, row.destination_prefix)) continue;
        const auto next_hop = windows_tun_recovery::address_of(row.next_hop);
        if (!next_hop) continue;
        const auto metric = metrics.find(row.interface_index);
        candidates.push_back({row.interface_index, row.metric,
                              metric != metrics.end() ? metric->second : kUnreadableInterfaceMetric, *next_hop});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.route_metric != b.route_metric) return a.route_metric < b.route_metric;
        return a.interface_metric < b.interface_metric;
    });
    return candidates;
}

Result<std::vector<DefaultRouteCandidate>> read_default_routes(std::uint16_t family) {
    auto rows = windows_tun_recovery::read_ip_forward_table(family);
    if (!rows) return rows.failure();
    return select_default_routes(family, *rows, read_interface_metrics(family, *rows));
}

}  // namespace pyrrox::ipv6_egress
