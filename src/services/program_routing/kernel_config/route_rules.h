// The kernel's ordered route rules: the fixed rules, every compiled route rule
// in kernel form, and in TUN mode the program-routing group over the kernel's
// Clash modes; with the local rule sets the rules refer to.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/program_routing/kernel_config/kernel_config_inputs.h"
#include "services/kernel/routing_rules/compiled_route_rules.h"
#include "services/kernel/routing_rules/rule_conditions.h"

namespace pyrrox::kernel_config {

// The given ranges less blank entries (kept as written otherwise), with the
// five private IPv4 ranges; sorted by bytes, each once.
std::vector<std::string> private_address_list(const std::vector<std::string>& ranges);

// One compiled rule in kernel form, with its rule-set tags added to
// `referenced`; nothing when the rule keeps no usable condition group. What is
// left out goes into `drops` under the rule's position.
std::optional<json::Value> convert_compiled_route_rule(const routing_rules::CompiledRouteRule& rule,
                                                       std::set<std::string>& referenced,
                                                       const routing_rules::ShippedRuleSets& shipped,
                                                       std::size_t position,
                                                       std::vector<routing_rules::RuleDrop>& drops);

struct AssembledRouteRules {
    json::Value rules = json::Value::array();
    std::set<std::string> referenced_rule_sets;  // "geosite-..." and "geoip-..." tags
    // TUN mode: the validated settings, or the defaults when there were none.
    std::optional<program_routing::ProgramRoutingSettings> program_routing;
    bool program_routing_on = false;
    std::vector<routing_rules::RuleDrop> drops;
};

// Fails only in TUN mode, with the refusal of the program-routing settings.
Result<AssembledRouteRules> assemble_route_rules(bool tun, bool global, bool node_udp,
                                                 const KernelConfigInputs& inputs);

}  // namespace pyrrox::kernel_config
