// The compiled route rules of one build: the control-plane direct rule, the
// document's rules, the built-in groups and the catch-all, without repeats,
// with a summary of the leading rules.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <vector>

#include "runtime_state/routing_rules.h"

namespace pyrrox::routing_rules {

struct CompiledRouteRule {
    std::vector<std::string> inbound;
    std::vector<std::string> domain;
    std::vector<std::string> ip;
    std::optional<std::string> port;
    std::optional<std::string> network;
    runtime_state::RuleOutbound outbound = runtime_state::RuleOutbound::SelectedProxy;

    auto operator<=>(const CompiledRouteRule&) const = default;
};

struct CompiledRouteRules {
    std::vector<CompiledRouteRule> rules;  // never empty: the catch-all is last
    std::vector<std::string> summary;      // one line for each of the first ten rules
};

// The built-in groups, in the order they follow the document's rules.
const std::vector<std::string>& video_site_domains();
const std::vector<std::string>& domestic_set_domains();
const std::vector<std::string>& foreign_set_domains();
const std::vector<std::string>& domestic_address_sets();

// `control_plane` is the control-plane direct domain list; `rules` a normalised
// bundle's rules. Global mode keeps only the control-plane rule and the catch-all.
CompiledRouteRules build_kernel_route_rules(bool global, bool tun, const std::vector<std::string>& control_plane,
                                            const std::vector<runtime_state::KernelRoutingRule>& rules);

}  // namespace pyrrox::routing_rules
