// The native system snapshot's records: every adapter, the own TUN adapters,
// the default routes with the one in effect, the local IPv4 networks and the
// routes that serve them, and the proxy settings around the client. Built once
// in memory and written once as JSON; only the JSON travels on. The proxy
// records hold presence flags, a count and error texts, never an address or a
// bypass list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::windows_native {

struct NativeAdapterState {
    std::uint32_t interface_index = 0;
    std::uint32_t ipv6_interface_index = 0;
    std::string interface_alias;
    std::string interface_description;
    std::string status;  // "Up" or "Status-<n>"
    std::uint32_t if_type = 0;
    std::int32_t access_type = 0;
    std::int32_t connection_type = 0;
    std::optional<std::uint32_t> mtu;
    bool is_pyrrox_tun = false;
    bool is_virtual = false;
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    std::vector<std::string> dns_servers;
};

struct NativeTunAdapterState {
    std::string name;
    std::string interface_description;
    std::uint32_t interface_index = 0;
    std::string status;
    std::optional<std::uint32_t> mtu;
    std::optional<bool> recovery_inert;  // its key is left out when absent
    bool recovery_observation_limited = false;
    std::optional<bool> recovery_inactive_preserved;
    std::optional<bool> interface_active;
};

struct NativeDefaultRoute {
    std::uint32_t interface_index = 0;
    std::string interface_alias;
    std::string next_hop;
    std::uint32_t route_metric = 0;
    std::uint32_t interface_metric = 0;
};

struct NativeLocalNetwork {
    std::string local_network_cidr;
    std::uint32_t interface_index = 0;
    std::string interface_alias;
    std::string local_ipv4;
    std::uint8_t prefix_length = 0;
    bool is_pyrrox_tun = false;
    bool is_virtual = false;
    bool is_active_physical = false;
};

struct NativeLocalNetworkRoute {
    std::string local_network_cidr;
    std::uint32_t local_interface_index = 0;
    std::string local_interface_alias;
    std::string local_ipv4;
    std::string destination_cidr;
    std::uint8_t destination_prefix_length = 0;
    std::uint32_t route_interface_index = 0;
    std::string route_interface_alias;
    std::string next_hop;
    std::uint32_t route_metric = 0;
    std::uint32_t interface_metric = 0;
    bool route_interface_is_pyrrox_tun = false;
    bool route_interface_is_virtual = false;
    bool route_interface_is_active_physical = false;
    bool is_exact_local_network_route = false;
    bool is_effective_for_local_address = false;
};

struct WinInetProxyState {
    bool enabled = false;
    bool server_present = false;
    bool auto_detect = false;
    bool auto_config_url_present = false;
    bool bypass_present = false;
    std::optional<std::string> collection_error;
};

struct WinHttpProxyState {
    bool enabled = false;
    std::string access_type = "unknown";
    bool server_present = false;
    bool bypass_present = false;
    std::optional<std::string> collection_error;
};

struct ProxyEnvironmentVariables {
    bool http_proxy_present = false;
    bool https_proxy_present = false;
    bool all_proxy_present = false;
    bool no_proxy_present = false;
    std::uint64_t no_proxy_entry_count = 0;
    bool no_proxy_has_private_bypass = false;
};

struct NativeProxyEnvironment {
    std::string collected_at;
    WinInetProxyState win_inet;
    WinHttpProxyState win_http;
    ProxyEnvironmentVariables env;
    std::vector<std::string> collection_warnings;
};

struct NativeNetworkState {
    std::string source = "nativeWindowsApi";
    std::vector<NativeAdapterState> network_adapters;
    std::vector<NativeAdapterState> active_physical_adapters;
    std::vector<NativeAdapterState> active_virtual_adapters;
    std::vector<std::string> system_dns_servers;
    std::vector<NativeTunAdapterState> tun_adapters;
    std::vector<NativeDefaultRoute> default_routes;
    std::vector<NativeDefaultRoute> default_routes_v6;
    std::vector<NativeDefaultRoute> default_route_candidates_v4;
    std::vector<NativeDefaultRoute> default_route_candidates_v6;
    std::optional<NativeDefaultRoute> effective_default_route_v4;
    std::optional<NativeDefaultRoute> effective_default_route_v6;
    std::vector<NativeLocalNetwork> local_networks;
    std::vector<NativeLocalNetworkRoute> local_network_routes;
    NativeProxyEnvironment proxy_environment;
    std::vector<std::string> snapshot_warnings;

    // The JSON object with the 16 keys (held in byte order like every object);
    // absent optionals are null, except `recoveryInert`, which is left out.
    // Consumes the record.
    static Result<json::Value> serialize(NativeNetworkState state);
};

json::Value proxy_environment_value(const NativeProxyEnvironment& environment);

}  // namespace pyrrox::windows_native
