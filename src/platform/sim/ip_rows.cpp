#include "platform/sim/ip_rows.h"

#include "platform/sim/network_state.h"

namespace pyrrox::platform::sim {

using nlohmann::json;
using namespace net;

namespace {

// A row's interface LUID: as journalled with it, else its adapter's.
NetLuid luid_of(const json& r, const json& network) {
    if (r.contains("luid")) return r["luid"].get<NetLuid>();
    for (const auto& a : network["adapters"]) {
        if (a.value("index", 0u) == r.value("index", 0u)) return adapter_luid(a);
    }
    return 0;
}

}  // namespace

net::MibUnicastIpAddressRow unicast_row(const json& r, const json& network) {
    MibUnicastIpAddressRow row;
    row.address = *parse_ip(r.value("address", "0.0.0.0"));
    row.interface_index = r.value("index", 0u);
    row.interface_luid = luid_of(r, network);
    if (row.address.family == kAfInet6) row.address.scope_id = row.address.address[0] == 0xfe && (row.address.address[1] & 0xc0) == 0x80 ? row.interface_index : 0;
    row.scope_id = row.address.scope_id;
    row.prefix_origin = r.value("prefixOrigin", 0u);
    row.suffix_origin = r.value("suffixOrigin", 0u);
    row.valid_lifetime = r.value("validLifetime", kInfiniteLifetime);
    row.preferred_lifetime = r.value("preferredLifetime", kInfiniteLifetime);
    row.on_link_prefix_length = static_cast<std::uint8_t>(r.value("prefixLength", 0));
    row.skip_as_source = r.value("skipAsSource", false);
    row.dad_state = r.value("dadState", kDadStatePreferred);
    row.creation_time_stamp = r.value("created", std::int64_t{0});
    return row;
}


net::MibIpforwardRow2 forward_row(const json& r, const json& network) {
    MibIpforwardRow2 row;
    row.interface_index = r.value("index", 0u);
    row.interface_luid = luid_of(r, network);
    row.destination_prefix.prefix = *parse_ip(r.value("destination", "0.0.0.0"));
    row.destination_prefix.prefix_length = static_cast<std::uint8_t>(r.value("prefixLength", 0));
    row.next_hop = *parse_ip(r.value("nextHop", "0.0.0.0"));
    row.site_prefix_length = static_cast<std::uint8_t>(r.value("sitePrefixLength", 0));
    row.valid_lifetime = r.value("validLifetime", kInfiniteLifetime);
    row.preferred_lifetime = r.value("preferredLifetime", kInfiniteLifetime);
    row.metric = r.value("metric", 0u);
    row.protocol = r.value("protocol", 0u);
    row.loopback = r.value("loopback", false);
    row.autoconfigure_address = r.value("autoconfigure", false);
    row.publish = r.value("publish", false);
    row.immortal = r.value("immortal", false);
    row.origin = r.value("origin", 0u);
    return row;
}


net::MibIpinterfaceRow interface_row_of(const json& i, std::uint16_t family, std::uint32_t index, NetLuid luid) {
    MibIpinterfaceRow row;
    row.family = family;
    row.interface_luid = luid;
    row.interface_index = index;
    row.use_automatic_metric = i.value("automaticMetric", true);
    row.metric = i.value("metric", 0u);
    row.nl_mtu = i.value("nlMtu", 0u);
    row.connected = i.value("connected", true);
    row.forwarding_enabled = i.value("forwardingEnabled", false);
    row.disable_default_routes = i.value("disableDefaultRoutes", false);
    row.site_prefix_length = family == kAfInet ? 0 : 64;
    row.dad_transmits = family == kAfInet ? 0 : 1;
    row.base_reachable_time = 30000;
    row.reachable_time = 30000;
    row.retransmit_time = 1000;
    row.path_mtu_discovery_timeout = 600000;
    row.supports_neighbor_discovery = true;
    row.supports_router_discovery = true;
    row.use_neighbor_unreachability_detection = true;
    row.zone_indices.fill(row.interface_index);
    row.zone_indices[0] = 0;
    return row;
}

}  // namespace pyrrox::platform::sim
