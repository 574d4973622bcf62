// What a node's VLESS share link resolves to, and the one gate through which a
// catalogue node becomes something the system can connect to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vocabulary/result.h"
#include "runtime_state/proxy_node.h"

namespace pyrrox::vless {

using runtime_state::ProxyNode;

struct NodeEndpoint {
    std::string host;       // as the URL serializes it: IPv6 in brackets, non-ASCII percent-encoded
    std::string uuid;       // the user name as serialized, never decoded
    std::string security;   // trimmed, lower-cased; "none" when missing or empty
    std::string transport;  // as given ("tcp" when missing); normalised by validation
    std::optional<std::string> server_name;
    std::optional<std::string> host_header;
    std::optional<std::string> path;
    std::optional<std::string> user_agent;
    std::uint16_t port = 0;
    bool security_explicit = false;
    bool allow_insecure = false;
    bool transport_explicit = false;

    bool operator==(const NodeEndpoint&) const = default;
};

// The link read as is (the diagnostics' transport summary uses it directly).
Result<NodeEndpoint> parse_vless_share_url(std::string_view link);
// The same, refusing a password in the user information.
Result<NodeEndpoint> parse_node_share_url(std::string_view link);

// The node's server, checked: "invalid node URL: ..." or "invalid node serverHost: ...".
Result<NodeEndpoint> parse_node_endpoint(const ProxyNode& node);

}  // namespace pyrrox::vless
