// The facts the default route checks and the local IPv6 policy check share,
// computed once per section: the after snapshot's default routes and which
// lead into the app's TUN or still through the physical gateway the session
// recorded, the kernel's verified route ranges per family, and the IPv6
// takeover facts (global TUN, the IPv6 enforcement flag, the kernel's own TUN
// auto-route, the local IPv6 evidence and the three IP strategies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/checks/takeover_inputs.h"

namespace pyrrox::diagnostic_checks {

struct RouteFacts {
    std::vector<json::Value> ipv4_routes;
    std::vector<json::Value> ipv6_routes;
    std::optional<json::Value> effective_route;
    std::optional<json::Value> effective_route_v6;
    bool effective_uses_tun = false;
    bool effective_v6_uses_tun = false;
    bool any_uses_tun = false;
    bool native_ipv4_verified = false;
    bool native_ipv6_verified = false;
    bool enforced = false;
    std::optional<std::uint64_t> baseline_index;
    std::optional<std::string> baseline_next_hop;
    bool effective_uses_baseline_gateway = false;
    bool any_uses_baseline_gateway = false;
    bool ipv4_view_limited = false;
    bool ipv6_view_limited = false;
};

struct Ipv6TakeoverFacts {
    bool global_tun_active = false;
    bool ipv6_route_applied_flag = false;
    bool native_auto_route = false;
    bool takeover_applied = false;
    std::optional<std::string> failure_reason;
    std::vector<std::string> local_evidence;
    bool local_takeover_required = false;
    bool baseline_ipv6_checked = false;
    std::string requested_strategy;
    std::string effective_strategy;
    std::optional<std::string> target_strategy;
};

// A route uses the baseline gateway only when the session baseline carries an
// `interfaceIndex` or a `nextHop`: a baseline without either proves nothing,
// so no route is said to still use it.
RouteFacts read_route_facts(const TakeoverInputs& shared);

Ipv6TakeoverFacts read_ipv6_takeover_facts(const TakeoverInputs& shared);

inline constexpr const char* kTargetStrategySource = "captured_selected_proxy_config";
inline constexpr const char* kTargetStrategyScope = "proxied_destination_dns; not_node_endpoint_ip_selection";

}  // namespace pyrrox::diagnostic_checks
