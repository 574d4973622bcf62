// The outbound that reaches the node ("selected-proxy"), the fixed outbounds
// beside it, and the kernel's DNS servers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/proxy_node.h"
#include "services/common/vless_parser/node_endpoint.h"

namespace pyrrox::kernel_config {

using runtime_state::IpStrategy;
using runtime_state::ProxyNode;
using vless::NodeEndpoint;

inline constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/147.0.0.0 "
    "Safari/537.36";

// An explicit false of either declared flag wins; else an explicit true; else
// a UDP word among `allows`; else a "quic" transport.
bool node_supports_udp(const ProxyNode& node, std::string_view transport);

// "ipv4_only", "prefer_ipv4" or "ipv6_only".
std::string_view kernel_domain_strategy(IpStrategy strategy);

// The node's trimmed serverHost when it has one, else the endpoint's host.
std::string node_server_address(const ProxyNode& node, const NodeEndpoint& endpoint);

json::Value build_selected_proxy_outbound(const ProxyNode& node, const NodeEndpoint& endpoint, bool udp,
                                          std::string_view strategy);

// What a connection's kernel configuration takes from the node, as one text:
// the selected-proxy outbound built from it at the node's own IP strategy and
// its UDP capability (which also decides outbounds and rules), or the
// failure of its link. Two nodes give the same text exactly when the
// configurations built from them are the same; its id and name, its delay
// and the like play no part.
std::string node_configuration_content(const ProxyNode& node);

struct KernelDnsServers {
    json::Value servers;    // array, "dns-local" last
    std::string first_tag;  // the tag of the first server
};

// Positions count through both lists, blanks included: "https://..." gives a
// DNS-over-HTTPS server, an address literal a UDP server, anything else a
// local one; "dns-local" closes the list.
KernelDnsServers build_kernel_dns_servers(const std::vector<std::string>& first,
                                          const std::vector<std::string>& second);

// The selected-proxy outbound and the seven fixed ones; "blocked-quic" is left
// out only for a UDP-capable node in TUN mode.
json::Value build_kernel_outbounds(json::Value selected_proxy, bool udp, bool tun);

}  // namespace pyrrox::kernel_config
