// The kernel's TUN on a simulated machine as its configuration asks for it: the
// tun inbound the kernel is given and the adapter, addresses, DNS servers and
// routes through the gateway the kernel then sets up.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/network_state.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/sim_network.h"

namespace pyrrox::testing {

inline const std::string kKernelTunAlias = "Pyrrox TUN-013000-4242";
inline constexpr std::uint32_t kKernelTunIndex = 30;

inline nlohmann::json kernel_tun_inbound(const std::string& alias = kKernelTunAlias) {
    return {{"type", "tun"},
            {"tag", "tun-in"},
            {"interface_name", alias},
            {"address", {"172.19.0.1/30", "fdfe:dcba:9876::1/126"}},
            {"auto_route", true},
            {"strict_route", true},
            {"dns_mode", "hijack"},
            {"dns_address", {"172.19.0.2", "fdfe:dcba:9876::2"}}};
}

// A configuration with a mixed inbound beside the given one.
inline nlohmann::json kernel_config_with(const nlohmann::json& inbound) {
    return {{"inbounds", {{{"type", "mixed"}, {"tag", "mixed-in"}}, inbound}}};
}

// The kernel's adapter as kernel_tun_inbound() asks for it, with the given routes of each family.
inline void add_kernel_tun(const std::vector<std::string>& v4_routes = {"0.0.0.0/1", "128.0.0.0/1"},
                           const std::vector<std::string>& v6_routes = {"::/1", "8000::/1"},
                           const std::string& alias = kKernelTunAlias, std::uint32_t index = kKernelTunIndex) {
    auto tun = tun_adapter(alias, index, platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid(alias)));
    tun["dns"] = {{"2", {"172.19.0.2"}}, {"23", {"fdfe:dcba:9876::2"}}};
    add_adapter(tun);
    add_unicast_address(index, "172.19.0.1", 30);
    add_unicast_address(index, "fdfe:dcba:9876::1", 126);
    for (const auto& [routes, gateway] : {std::pair{v4_routes, "172.19.0.2"}, std::pair{v6_routes, "fdfe:dcba:9876::2"}}) {
        for (const auto& cidr : routes) {
            auto slash = cidr.find('/');
            add_route(route_entry(index, cidr.substr(0, slash), std::stoi(cidr.substr(slash + 1)), gateway));
        }
    }
}

}  // namespace pyrrox::testing
