#include "services/network/windows_native/native_network_state.h"

namespace pyrrox::windows_native {

namespace {

template <class T>
json::Value optional_value(const std::optional<T>& value) {
    return value ? json::Value(*value) : json::Value();
}

json::Value adapter_value(const NativeAdapterState& a) {
    return {{"interfaceIndex", a.interface_index},
            {"ipv6InterfaceIndex", a.ipv6_interface_index},
            {"interfaceAlias", a.interface_alias},
            {"interfaceDescription", a.interface_description},
            {"status", a.status},
            {"ifType", a.if_type},
            {"accessType", a.access_type},
            {"connectionType", a.connection_type},
            {"mtu", optional_value(a.mtu)},
            {"isPyrroxTun", a.is_pyrrox_tun},
            {"isVirtual", a.is_virtual},
            {"ipv4", a.ipv4},
            {"ipv6", a.ipv6},
            {"dnsServers", a.dns_servers}};
}

json::Value tun_adapter_value(const NativeTunAdapterState& t) {
    json::Value out = {{"name", t.name},
                       {"interfaceDescription", t.interface_description},
                       {"interfaceIndex", t.interface_index},
                       {"status", t.status},
                       {"mtu", optional_value(t.mtu)},
                       {"recoveryObservationLimited", t.recovery_observation_limited},
                       {"recoveryInactivePreserved", optional_value(t.recovery_inactive_preserved)},
                       {"interfaceActive", optional_value(t.interface_active)}};
    if (t.recovery_inert) out["recoveryInert"] = *t.recovery_inert;
    return out;
}

json::Value route_value(const NativeDefaultRoute& r) {
    return {{"interfaceIndex", r.interface_index},
            {"interfaceAlias", r.interface_alias},
            {"nextHop", r.next_hop},
            {"routeMetric", r.route_metric},
            {"interfaceMetric", r.interface_metric}};
}

json::Value optional_route_value(const std::optional<NativeDefaultRoute>& route) {
    return route ? route_value(*route) : json::Value();
}

json::Value local_network_value(const NativeLocalNetwork& n) {
    return {{"localNetworkCidr", n.local_network_cidr},
            {"interfaceIndex", n.interface_index},
            {"interfaceAlias", n.interface_alias},
            {"localIpv4", n.local_ipv4},
            {"prefixLength", n.prefix_length},
            {"isPyrroxTun", n.is_pyrrox_tun},
            {"isVirtual", n.is_virtual},
            {"isActivePhysical", n.is_active_physical}};
}

json::Value local_network_route_value(const NativeLocalNetworkRoute& r) {
    return {{"localNetworkCidr", r.local_network_cidr},
            {"localInterfaceIndex", r.local_interface_index},
            {"localInterfaceAlias", r.local_interface_alias},
            {"localIpv4", r.local_ipv4},
            {"destinationCidr", r.destination_cidr},
            {"destinationPrefixLength", r.destination_prefix_length},
            {"routeInterfaceIndex", r.route_interface_index},
            {"routeInterfaceAlias", r.route_interface_alias},
            {"nextHop", r.next_hop},
            {"routeMetric", r.route_metric},
            {"interfaceMetric", r.interface_metric},
            {"routeInterfaceIsPyrroxTun", r.route_interface_is_pyrrox_tun},
            {"routeInterfaceIsVirtual", r.route_interface_is_virtual},
            {"routeInterfaceIsActivePhysical", r.route_interface_is_active_physical},
            {"isExactLocalNetworkRoute", r.is_exact_local_network_route},
            {"isEffectiveForLocalAddress", r.is_effective_for_local_address}};
}

template <class T, class F>
json::Value list_value(const std::vector<T>& items, F write) {
    json::Value out = json::Value::array();
    for (const auto& item : items) out.push_back(write(item));
    return out;
}

}  // namespace

json::Value proxy_environment_value(const NativeProxyEnvironment& p) {
    const auto& i = p.win_inet;
    const auto& h = p.win_http;
    const auto& e = p.env;
    return {{"collectedAt", p.collected_at},
            {"winInet",
             {{"enabled", i.enabled},
              {"serverPresent", i.server_present},
              {"autoDetect", i.auto_detect},
              {"autoConfigUrlPresent", i.auto_config_url_present},
              {"bypassPresent", i.bypass_present},
              {"collectionError", optional_value(i.collection_error)}}},
            {"winHttp",
             {{"enabled", h.enabled},
              {"accessType", h.access_type},
              {"serverPresent", h.server_present},
              {"bypassPresent", h.bypass_present},
              {"collectionError", optional_value(h.collection_error)}}},
            {"env",
             {{"httpProxyPresent", e.http_proxy_present},
              {"httpsProxyPresent", e.https_proxy_present},
              {"allProxyPresent", e.all_proxy_present},
              {"noProxyPresent", e.no_proxy_present},
              {"noProxyEntryCount", e.no_proxy_entry_count},
              {"noProxyHasPrivateBypass", e.no_proxy_has_private_bypass}}},
            {"collectionWarnings", p.collection_warnings}};
}

Result<json::Value> NativeNetworkState::serialize(NativeNetworkState s) {
    // Every key is a fixed text and no value is a floating-point number: the
    // JSON value model cannot refuse any of it.
    return json::Value{{"source", std::move(s.source)},
                       {"networkAdapters", list_value(s.network_adapters, adapter_value)},
                       {"activePhysicalAdapters", list_value(s.active_physical_adapters, adapter_value)},
                       {"activeVirtualAdapters", list_value(s.active_virtual_adapters, adapter_value)},
                       {"systemDnsServers", std::move(s.system_dns_servers)},
                       {"tunAdapters", list_value(s.tun_adapters, tun_adapter_value)},
                       {"defaultRoutes", list_value(s.default_routes, route_value)},
                       {"defaultRoutesV6", list_value(s.default_routes_v6, route_value)},
                       {"defaultRouteCandidatesV4", list_value(s.default_route_candidates_v4, route_value)},
                       {"defaultRouteCandidatesV6", list_value(s.default_route_candidates_v6, route_value)},
                       {"effectiveDefaultRouteV4", optional_route_value(s.effective_default_route_v4)},
                       {"effectiveDefaultRouteV6", optional_route_value(s.effective_default_route_v6)},
                       {"localNetworks", list_value(s.local_networks, local_network_value)},
                       {"localNetworkRoutes", list_value(s.local_network_routes, local_network_route_value)},
                       {"proxyEnvironment", proxy_environment_value(s.proxy_environment)},
                       {"snapshotWarnings", std::move(s.snapshot_warnings)}};
}

}  // namespace pyrrox::windows_native
