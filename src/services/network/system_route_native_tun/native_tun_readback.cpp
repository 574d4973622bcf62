#include "services/network/system_route_native_tun/native_tun_readback.h"

#include <algorithm>

#include "platform/ip_helper.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/route_rows.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/network/windows_tun_recovery/tun_observation.h"

namespace pyrrox::system_route_native_tun {

namespace {

namespace net = platform::net;
namespace wtr = windows_tun_recovery;

template <class T>
void sort_unique(std::vector<T>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool is_decimal_prefix(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return false;
    }
    return true;
}

std::string_view family_word(ip::Family family) { return family == ip::Family::V4 ? "ipv4" : "ipv6"; }

// The family's gateway from its first configured address: the next address
// when it stays inside the CIDR, else the address itself.
ip::Address gateway_of(const ip::Address& address, const TunAddressRange& cidr) {
    U128 value = address_value(address);
    if (value == family_last(address.family) || value + 1 > cidr.last) return address;
    return address_of_value(address.family, value + 1);
}

}  // namespace

Result<json::Value> find_kernel_tun_inbound(const json::Value& configuration) {
    if (!configuration.is_object() || !configuration.contains("inbounds") || !configuration["inbounds"].is_array()) {
        return fail("kernel inbound configuration missing");
    }
    std::vector<const json::Value*> tuns;
    for (const auto& inbound : configuration["inbounds"]) {
        if (inbound.is_object() && inbound.contains("type") && inbound["type"] == "tun") tuns.push_back(&inbound);
    }
    if (tuns.size() != 1) return fail("kernel TUN observation requires one configured inbound");
    const auto& tun = *tuns.front();
    auto is_true = [&](const char* key) { return tun.contains(key) && tun[key].is_boolean() && tun[key].get<bool>(); };
    bool hijack = tun.contains("dns_mode") && tun["dns_mode"].is_string() && tun["dns_mode"] == "hijack";
    if (!is_true("auto_route") || !is_true("strict_route") || !hijack) {
        return fail("kernel native TUN ownership contract is not enabled");
    }
    return tun;
}

Result<KernelTunIdentity> read_current_kernel_tun_identity(const std::string& interface_name) {
    auto adapters = wtr::query_adapter_addresses(false);
    if (!adapters) return adapters.failure();
    std::vector<const wtr::NativeAdapterRow*> found;
    for (const auto& row : *adapters) {
        bool own = wtr::has_own_tun_prefix(row.alias) || wtr::has_own_tun_prefix(row.description);
        if (row.alias == interface_name && own) found.push_back(&row);
    }
    if (found.size() != 1) return fail("current kernel TUN readback requires one exact adapter");
    auto table = wtr::read_unicast_address_table(net::kAfUnspec);
    if (!table) return table.failure();
    auto row = wtr::collect_tun_unicast_rows(*found.front(), *table);
    if (!row) return row.failure();
    const std::string not_confirmed = "current kernel TUN readback identity is not active and confirmed";
    if (row->oper_status != net::kIfOperStatusUp) return fail(not_confirmed);
    auto confirmed = wtr::read_tun_interface_entry(*row);
    if (!confirmed) return confirmed.failure();
    if (!*confirmed) return fail(not_confirmed);

    KernelTunIdentity identity;
    for (const auto& u : row->unicast_addresses) identity.addresses.emplace_back(u.address, u.on_link_prefix_length);
    sort_unique(identity.addresses);
    identity.dns_servers = row->dns_servers;
    sort_unique(identity.dns_servers);
    auto fingerprint = system_route::interface_guid_fingerprint(row->interface_index);
    if (!fingerprint) return fingerprint.failure();
    identity.guid_fingerprint = *fingerprint;
    identity.luid = row->luid;
    identity.ipv4_interface_index = row->interface_index;
    identity.ipv6_interface_index = row->ipv6_interface_index;
    return identity;
}

Result<std::vector<TunAddressRange>> read_tun_cidr_list(const json::Value& inbound, const char* key, ip::Family family) {
    std::vector<TunAddressRange> out;
    if (!inbound.contains(key)) return out;
    const auto& list = inbound[key];
    if (!list.is_array()) return fail("native TUN CIDR list is invalid");
    for (const auto& element : list) {
        if (!element.is_string()) return fail("native TUN CIDR is not text");
        auto range = parse_native_tun_cidr(element.get<std::string>());
        if (!range) return range.failure();
        if (range->family == family) out.push_back(*range);
    }
    return out;
}

Result<std::vector<TunAddressRange>> compute_required_tun_routes(const json::Value& inbound, ip::Family family) {
    auto required = read_tun_cidr_list(inbound, "route_address", family);
    if (!required) return required;
    if (required->empty()) required->push_back({family, 0, family_last(family)});
    auto ranges = normalize_address_ranges(std::move(*required));
    auto excluded = read_tun_cidr_list(inbound, "route_exclude_address", family);
    if (!excluded) return excluded;
    for (const auto& cut : *excluded) {
        std::vector<TunAddressRange> pieces;
        for (const auto& range : ranges) {
            auto left = subtract_address_range(range, cut);
            pieces.insert(pieces.end(), left.begin(), left.end());
        }
        ranges = std::move(pieces);
    }
    return normalize_address_ranges(std::move(ranges));
}

Result<std::vector<TunAddressRange>> collect_observed_tun_routes(const std::vector<system_route::RouteRowImage>& rows,
                                                                 std::uint32_t interface_index,
                                                                 const ip::Address& gateway) {
    std::vector<TunAddressRange> out;
    for (const auto& row : rows) {
        if (row.interface_index != interface_index) continue;
        auto hop = ip::parse_address_of(gateway.family, row.next_hop);
        if (!hop || *hop != gateway) continue;
        auto range = parse_native_tun_cidr(row.destination + "/" + std::to_string(row.prefix_length));
        if (!range) return range.failure();
        if (range->family == gateway.family) out.push_back(*range);
    }
    return out;
}

Result<TunRouteCounts> verify_kernel_tun_readback(const json::Value& configuration, const KernelTunIdentity& identity,
                                                  const std::vector<system_route::RouteRowImage>& rows) {
    auto inbound = find_kernel_tun_inbound(configuration);
    if (!inbound) return inbound.failure();
    if (!inbound->contains("address") || !(*inbound)["address"].is_array()) return fail("kernel TUN addresses missing");
    std::optional<ip::Address> gateway_v4, gateway_v6;
    for (const auto& element : (*inbound)["address"]) {
        if (!element.is_string()) return fail("kernel TUN address is invalid");
        auto text = element.get<std::string>();
        auto slash = text.find('/');
        if (slash == std::string::npos) return fail("kernel TUN address prefix missing");
        auto address = ip::parse_address(std::string_view(text).substr(0, slash));
        if (!address) return fail("kernel TUN address is invalid");
        if (!is_decimal_prefix(std::string_view(text).substr(slash + 1))) return fail("kernel TUN address prefix invalid");
        auto cidr = parse_native_tun_cidr(text);
        if (!cidr) return cidr.failure();
        std::string_view digits = std::string_view(text).substr(slash + 1);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        auto length = static_cast<std::uint8_t>(std::stoul(std::string(digits)));
        bool observed = std::any_of(identity.addresses.begin(), identity.addresses.end(), [&](const auto& a) {
            return a.first == *address && a.second == length;
        });
        if (!observed) return fail("kernel TUN configured address was not observed");
        auto& gateway = address->family == ip::Family::V4 ? gateway_v4 : gateway_v6;
        if (!gateway) gateway = gateway_of(*address, *cidr);
    }

    if (!inbound->contains("dns_address") || !(*inbound)["dns_address"].is_array()) {
        return fail("kernel native DNS addresses missing");
    }
    const auto& dns = (*inbound)["dns_address"];
    if (dns.empty()) return fail("kernel native DNS list is empty");
    for (const auto& element : dns) {
        auto address = element.is_string() ? ip::parse_address(element.get<std::string>()) : std::nullopt;
        if (!address) return fail("kernel native DNS address invalid");
        if (std::find(identity.dns_servers.begin(), identity.dns_servers.end(), *address) == identity.dns_servers.end()) {
            return fail("kernel native DNS assignment was not observed");
        }
    }
    if (!gateway_v4 || !gateway_v6) return fail("kernel dual-stack TUN addresses were not configured");

    TunRouteCounts counts;
    for (auto family : {ip::Family::V4, ip::Family::V6}) {
        bool v4 = family == ip::Family::V4;
        std::uint32_t index = v4 ? identity.ipv4_interface_index : identity.ipv6_interface_index;
        if (index == 0) return fail("kernel TUN address-family interface is unavailable");
        auto observed = collect_observed_tun_routes(rows, index, v4 ? *gateway_v4 : *gateway_v6);
        if (!observed) return observed.failure();
        (v4 ? counts.routes_v4 : counts.routes_v6) = observed->size();
        auto required = compute_required_tun_routes(*inbound, family);
        if (!required) return required.failure();
        if (required->empty() || normalize_address_ranges(std::move(*observed)) != *required) {
            return fail("kernel native TUN route coverage incomplete family=" + std::string(family_word(family)) +
                        "; client will not add fallback routes");
        }
    }
    return counts;
}

Result<NativeTunReadback> read_back_native_tun(const json::Value& configuration) {
    auto inbound = find_kernel_tun_inbound(configuration);
    if (!inbound) return inbound.failure();
    if (!inbound->contains("interface_name") || !(*inbound)["interface_name"].is_string()) {
        return fail("kernel TUN interface name missing");
    }
    auto name = (*inbound)["interface_name"].get<std::string>();
    auto first = read_current_kernel_tun_identity(name);
    if (!first) return first.failure();
    std::vector<system_route::RouteRowImage> rows;
    for (auto family : {net::kAfInet, net::kAfInet6}) {
        system_route::invalidate_route_table_cache_family(family);
        auto table = system_route::read_ip_forward_table_cached(family);
        if (!table) return table.failure();
        for (const auto& row : *table) {
            auto image = system_route::route_row_image(row);
            if (!image) return image.failure();
            rows.push_back(std::move(*image));
        }
    }
    auto second = read_current_kernel_tun_identity(name);
    if (!second) return second.failure();
    if (!(*first == *second)) return fail("kernel TUN identity or configuration changed during native readback");
    auto counts = verify_kernel_tun_readback(configuration, *second, rows);
    if (!counts) return counts.failure();
    NativeTunReadback readback;
    readback.interface_index = second->ipv4_interface_index;
    readback.routes_v4 = counts->routes_v4;
    readback.routes_v6 = counts->routes_v6;
    return readback;
}

}  // namespace pyrrox::system_route_native_tun
