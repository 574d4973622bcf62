// What the public IP section's checks share, read once from the runner input:
// the addresses of the seven probes, whether the pre-connection probe can be
// trusted as the direct baseline, the comparisons, the after-connect runtime's
// mode and IPv6 route state, and the after snapshot's IPv6 default routes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

// An object whose `status` is a text equal to "limited" ignoring ASCII case.
bool is_probe_status_limited(const json::Value& probe);

// The `reason` of a limited probe when it is a non-empty text other than
// "diagnostic_budget_exhausted": the build lacks what the probe needs (no echo
// service configured), which the check then says instead of blaming the budget.
std::optional<std::string> probe_limit_reason(const json::Value& probe);

struct PublicIpFacts {
    const diagnostic_model::RunnerInput& input;
    bool connected = false;         // `afterRuntime`.`sessionActive` is true
    bool baseline_trusted = true;   // not a reused session without a temporary connection
    std::optional<std::string> before_v4{}, after_direct_v4{}, after_proxy_v4{};
    std::optional<std::string> before_v6{}, after_direct_v6{};
    bool proxy_probe_limited = false;
    bool direct_probe_limited = false;
    bool proxy_target_reachable = false;
    bool proxy_same_as_before = false;
    bool direct_same_as_before = false;
    bool ipv6_same_as_before = false;  // baseline trust plays no part
    bool global_tun = false;
    bool non_tun_ipv6_default_route = false;
    std::optional<json::Value> effective_default_route_v6{};
    bool native_snapshot = false;
    // `afterRuntime` with its defaults.
    std::string proxy_type = "unknown";
    std::string proxy_mode = "unknown";
    std::string effective_ip_strategy = "ipv4";
    bool ipv6_route_applied = false;
    std::optional<std::string> ipv6_route_failure_reason{};
    bool protect_dns_routes = true;
    std::vector<std::string> dns_server_ips{};

    bool direct_comparison_open() const { return !direct_same_as_before; }
};

PublicIpFacts read_public_ip_facts(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_checks
