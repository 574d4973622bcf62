// The kernel layout's route rules in the normalised form the rule checks read
// (camelCase keys: `outboundTag`, `inboundTag`, `domain`, `ip`, `port`,
// `network`, `ruleSet`, `clashMode` and the copied `action`, `protocol`,
// `invert`, `type`), the bounded preview of them, and the QUIC policy remark.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

inline constexpr std::size_t kRulesPreviewLimit = 20;

struct RouteRules {
    std::vector<json::Value> normalized;    // one per configured rule, in order
    std::span<const json::Value> configured;  // "/route/rules" as it is, in the configuration
};

// One kernel route rule normalised; an element that is not an object gives
// an empty object.
json::Value normalize_route_rule(const json::Value& rule);

// The rules at "/route/rules" of the configuration (`configured` points into
// it, so it must outlive the result); two empty lists when that is missing or
// not an array.
RouteRules normalize_route_rules(const json::Value& config);

// The first 20 normalised rules as entries of the ten keys `action`, `domain`,
// `inboundTag`, `invert`, `ip`, `network`, `outboundTag`, `port`, `protocol`,
// `ruleSet`: each a copy, or null when the rule has no such key.
json::Value build_rules_preview(std::span<const json::Value> normalized);

// The eight-key `quicPolicy`, fixed by the checks' `hasQuicUdp443BlockRule`
// (false unless it is the value true).
json::Value build_quic_policy(const json::Value& checks);

}  // namespace pyrrox::diagnostic_config_summary
