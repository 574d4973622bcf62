#include "services/network/system_route/adapter_classes.h"

#include <algorithm>
#include <array>
#include <limits>

#include "foundation/perf/counters.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "vocabulary/text.h"

namespace pyrrox::system_route {
namespace {

using windows_tun_recovery::address_of;
using windows_tun_recovery::query_adapter_addresses;

bool usable_gateway(const ip::Address& a) {
    if (a.family == ip::Family::V4) {
        return !a.is_unspecified() && a.bytes[0] != 127 && !(a.bytes[0] == 169 && a.bytes[1] == 254);
    }
    ip::Ipv6Bytes loopback{};
    loopback[15] = 1;
    return !a.is_unspecified() && a.bytes != loopback && a.bytes[0] != 0xFF;
}

}  // namespace

Result<std::string> interface_guid_fingerprint(std::uint32_t interface_index) {
    net::MibIfRow2 row{};
    row.interface_index = interface_index;
    if (auto status = net::get_if_entry2(&row); status != net::kNoError) {
        return windows_tun_recovery::interface_read_failure(interface_index, status);
    }
    return guid_fingerprint(row.interface_guid);
}

std::optional<GatewayCandidate> next_physical_gateway(AdapterWalk& walk) {
    const auto& adapters = *walk.adapters;
    for (; walk.adapter < adapters.size(); ++walk.adapter, walk.item = 0) {
        const auto& adapter = adapters[walk.adapter];
        if (!is_physical_adapter_candidate(adapter)) continue;
        while (walk.item < adapter.gateways.size()) {
            const ip::Address& gateway = adapter.gateways[walk.item++];
            std::uint32_t index = gateway.family == ip::Family::V4 ? adapter.interface_index : adapter.ipv6_interface_index;
            if (index == 0 || !usable_gateway(gateway)) continue;
            return GatewayCandidate{index, gateway};
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> next_physical_interface_index(AdapterWalk& walk) {
    const auto& adapters = *walk.adapters;
    for (; walk.adapter < adapters.size(); ++walk.adapter, walk.item = 0) {
        const auto& adapter = adapters[walk.adapter];
        if (!is_physical_adapter_candidate(adapter)) continue;
        if (walk.item == 0) {
            walk.item = 1;
            return adapter.interface_index;
        }
        if (walk.item == 1 && adapter.ipv6_interface_index != 0) {
            walk.item = 2;
            return adapter.ipv6_interface_index;
        }
    }
    return std::nullopt;
}

Result<net::MibIpinterfaceRow> read_ip_interface_entry(std::uint16_t family, std::uint32_t interface_index) {
    auto timer = perf::start_perf_timer(perf::CounterSlot::RouteInterfaceGet);
    net::MibIpinterfaceRow row{};
    row.family = family;
    row.interface_index = interface_index;
    if (auto status = net::get_ip_interface_entry(&row); status != net::kNoError) {
        perf::record_perf_counter_failure(timer);
        return fail("GetIpInterfaceEntry failed family=" + std::to_string(family) +
                    " interface_index=" + std::to_string(interface_index) + " status=" + std::to_string(status));
    }
    perf::record_perf_counter_success(timer);
    return row;
}

Result<std::vector<std::uint32_t>> list_physical_interface_indexes() {
    auto adapters = query_adapter_addresses(false);
    if (!adapters) return adapters.failure();
    std::vector<std::uint32_t> indexes;
    AdapterWalk walk(*adapters);
    while (auto index = next_physical_interface_index(walk)) indexes.push_back(*index);
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

Result<std::vector<GatewayCandidate>> list_physical_gateway_candidates() {
    auto adapters = query_adapter_addresses(false);
    if (!adapters) return adapters.failure();
    std::vector<GatewayCandidate> candidates;
    AdapterWalk walk(*adapters);
    while (auto candidate = next_physical_gateway(walk)) candidates.push_back(*candidate);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

std::optional<GatewayCandidate> pick_lowest_metric_interface(const std::vector<GatewayCandidate>& candidates,
                                                             std::uint16_t family) {
    if (family != net::kAfInet && family != net::kAfInet6) return std::nullopt;
    const ip::Family wanted = family == net::kAfInet ? ip::Family::V4 : ip::Family::V6;
    std::optional<GatewayCandidate> best;
    std::uint64_t best_metric = 0;
    for (const auto& candidate : candidates) {
        if (candidate.address.family != wanted) continue;
        auto row = read_ip_interface_entry(family, candidate.interface_index);
        std::uint64_t metric = row ? row->metric : std::numeric_limits<std::uint32_t>::max();
        if (!best || metric < best_metric) {
            best = candidate;
            best_metric = metric;
        }
    }
    return best;
}

DefaultRouteFlags classify_default_routes(const std::vector<net::MibIpforwardRow2>& ipv4_rows,
                                          const std::vector<net::MibIpforwardRow2>& ipv6_rows,
                                          const std::set<std::uint32_t>& tun_set,
                                          const std::set<std::uint32_t>& physical_set) {
    DefaultRouteFlags flags;
    for (const auto* rows : {&ipv4_rows, &ipv6_rows}) {
        for (const auto& row : *rows) {
            const auto& prefix = row.destination_prefix;
            if (prefix.prefix_length != 0) continue;
            auto destination = address_of(prefix.prefix);
            if (!destination || !destination->is_unspecified()) continue;
            if (tun_set.contains(row.interface_index)) {
                flags.tun_default = true;
                continue;
            }
            if (!physical_set.contains(row.interface_index)) continue;
            if (destination->family == ip::Family::V4) flags.physical_ipv4_default = true;
            else flags.physical_ipv6_default = true;
        }
    }
    return flags;
}

}  // namespace pyrrox::system_route
