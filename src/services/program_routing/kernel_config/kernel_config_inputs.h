// Everything the kernel configuration is built from besides the node and the
// two mode flags (TUN, global).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime_state/enumerations.h"
#include "runtime_state/routing_rules.h"
#include "services/program_routing/rules/program_rules.h"
#include "services/kernel/routing_rules/kernel_entries.h"

namespace pyrrox::kernel_config {

// The local rule-source server of one kernel as the configuration sees it.
struct ProgramRuleSourceEndpoint {
    std::string token;       // path segment of this kernel's rule sets; also its instance id (a UUID text)
    std::string credential;  // the bearer credential the server demands
    std::uint16_t port = 0;  // on 127.0.0.1
    bool program_routing_on = false;
};

struct KernelConfigInputs {
    std::vector<std::string> dns_servers;         // the first configured DNS server list
    std::vector<std::string> fallback_dns_servers;  // the second
    std::vector<std::string> local_network_exclusions;  // TUN mode only
    runtime_state::RoutingRuleBundle routing_rules;     // normalised
    std::vector<std::string> control_plane_direct_domains;
    std::optional<program_routing::ProgramRoutingSettings> program_routing;  // TUN mode only
    std::optional<ProgramRuleSourceEndpoint> program_rule_source;            // TUN mode only
    runtime_state::IpStrategy ip_strategy = runtime_state::IpStrategy::Ipv4;
    // The control API's secret for this launch; the build fails without one.
    std::string control_api_secret;
    // The rule-set files the resource folder ships; rules naming any other set are narrowed or dropped.
    routing_rules::ShippedRuleSets shipped_rule_sets;
};

}  // namespace pyrrox::kernel_config
