// The routing rules of a document as they are kept and used: read from JSON,
// normalised, and stripped of what the kernel would not take.
#pragma once

#include <vector>

#include "foundation/json/text_reader.h"
#include "runtime_state/routing_rules.h"
#include "services/kernel/routing_rules/rule_conditions.h"

namespace pyrrox::routing_rules {

using runtime_state::KernelRoutingRule;
using runtime_state::RoutingRuleBundle;
using runtime_state::RuleOutbound;

// The rule list of a routing-rules document where the reader stands: an array
// of rules, each an object or an array of exactly seven values.
json::Read<std::vector<KernelRoutingRule>> read_kernel_routing_rules(json::TextReader& reader);

struct NormalizedBundle {
    RoutingRuleBundle bundle;
    std::vector<RuleDrop> drops;
};

// Each rule: id trimmed; domain entries normalised, ip entries trimmed, both
// sorted and unique; port and network trimmed (blank becomes absent). Disabled
// rules and rules with no content go. Entries the kernel would refuse or that
// give nothing go with a drop; a rule left without a usable condition group
// goes as a whole. A port text that lost pieces keeps the others,
// joined by ",". Version and update time are kept.
NormalizedBundle normalize_routing_rule_bundle(RoutingRuleBundle bundle);

}  // namespace pyrrox::routing_rules
