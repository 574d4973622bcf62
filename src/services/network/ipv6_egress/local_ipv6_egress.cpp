#include "services/network/ipv6_egress/local_ipv6_egress.h"

#include <vector>

#include "services/network/ipv6_egress/default_routes.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/windows_tun_recovery/native_readers.h"

namespace pyrrox::ipv6_egress {
namespace {

using windows_tun_recovery::NativeAdapterRow;

LocalIpv6Egress unavailable(std::string reason) {
    LocalIpv6Egress result;
    result.failure_reason = std::move(reason);
    return result;
}

const NativeAdapterRow* adapter_of(const std::vector<NativeAdapterRow>& adapters, std::uint32_t interface_index) {
    for (const auto& adapter : adapters) {
        if (adapter.interface_index == interface_index || adapter.ipv6_interface_index == interface_index) {
            return &adapter;
        }
    }
    return nullptr;
}

// Unlike the physical-adapter test, a virtual adapter of someone else's (a
// VPN of another vendor) may carry the egress: only the own TUN is excluded.
bool may_carry_egress(const NativeAdapterRow& adapter) {
    return adapter.oper_status == net::kIfOperStatusUp && adapter.access_type != system_route::kAccessLoopback &&
           adapter.connection_type == system_route::kConnectionDedicated &&
           !system_route::is_own_tun_adapter_name(adapter.alias) &&
           !system_route::is_own_tun_adapter_name(adapter.description);
}

std::optional<std::pair<ip::Address, std::uint8_t>> adapter_global_address(const NativeAdapterRow& adapter) {
    for (const auto& unicast : adapter.unicast_addresses) {
        if (unicast.address.family == ip::Family::V6 && unicast.dad_state == net::kDadStatePreferred &&
            is_global_ipv6_address(unicast.address)) {
            return std::pair{unicast.address, unicast.on_link_prefix_length.value_or(128)};
        }
    }
    return std::nullopt;
}

}  // namespace

bool is_global_ipv6_address(const ip::Address& address) {
    if (address.family != ip::Family::V6) return false;
    const auto& b = address.bytes;
    if (address.is_unspecified()) return false;
    ip::Ipv6Bytes loopback{};
    loopback[15] = 1;
    if (b == loopback) return false;
    if (b[0] == 0xFF) return false;                          // multicast ff00::/8
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local fe80::/10
    if ((b[0] & 0xFE) == 0xFC) return false;                  // unique-local fc00::/7
    return true;
}

std::optional<std::pair<ip::Address, std::uint8_t>> find_preferred_global_ipv6_address(std::uint32_t interface_index) {
    auto rows = windows_tun_recovery::read_unicast_address_table(net::kAfInet6);
    if (!rows) return std::nullopt;
    for (const auto& row : *rows) {
        if (row.interface_index != interface_index || row.dad_state != net::kDadStatePreferred) continue;
        if (row.address.family != net::kAfInet6) continue;
        auto address = windows_tun_recovery::address_of(row.address);
        if (address && is_global_ipv6_address(*address)) return std::pair{*address, row.on_link_prefix_length};
    }
    return std::nullopt;
}

LocalIpv6Egress check_local_ipv6_egress() {
    auto adapters = windows_tun_recovery::query_adapter_addresses(false);
    if (!adapters) return unavailable(adapters.error());
    auto routes = read_default_routes(net::kAfInet6);
    if (!routes) return unavailable(routes.error());
    if (routes->empty()) return unavailable(kNoIpv6DefaultRoute);

    // Set as soon as a route's adapter qualifies, before its next hop and
    // address are looked at: such a machine lacks an address, not a route.
    bool usable_route = false;
    for (const auto& route : *routes) {
        const NativeAdapterRow* adapter = adapter_of(*adapters, route.interface_index);
        if (!adapter || !may_carry_egress(*adapter)) continue;
        usable_route = true;
        if (route.next_hop.family != ip::Family::V6) continue;
        auto local = adapter_global_address(*adapter);
        if (!local) local = find_preferred_global_ipv6_address(route.interface_index);
        if (!local) local = find_preferred_global_ipv6_address(adapter->interface_index);
        if (!local) continue;

        LocalIpv6Egress result;
        result.available = true;
        result.interface_index = adapter->interface_index;
        result.interface_alias = adapter->alias;
        result.local_address = ip::format_address(local->first);
        result.prefix_length = local->second;
        result.next_hop = ip::format_address(route.next_hop);
        result.egress_fingerprint = "ipv6|" + std::to_string(*result.interface_index) + "|" + adapter->alias + "|" +
                                    *result.local_address + "|" + std::to_string(*result.prefix_length) + "|" +
                                    *result.next_hop;
        return result;
    }
    return unavailable(usable_route ? kNoGlobalIpv6Address : kNoIpv6DefaultRoute);
}

}  // namespace pyrrox::ipv6_egress
