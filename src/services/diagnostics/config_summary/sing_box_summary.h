// The summary of a kernel configuration in the kernel's own layout: its
// inbounds, outbounds (the node only hashed), route rules with their checks
// and preview, DNS, program routing and native route, rule set definitions
// and rule statistics, in the outline the legacy summary shares. Pure: no
// file, clock or process; never fails, whatever the configuration holds.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

inline constexpr std::size_t kRuleSetDefinitionLimit = 64;
inline constexpr std::string_view kRuleCheckScope =
    "configured native predicates only; not actual rule matches or data-plane acceptance";

// The rule set definitions shown: the first 64 elements of "/route/rule_set"
// as {format, tag, type}; null when that is missing or not an array.
json::Value summarize_rule_set_definitions(const json::Value& config);

// Whether some inbound summary of protocol "tun" excludes all five local
// ranges (its `localRouteExcludeCidrs` read as a string list).
bool covers_local_cidrs_in_tun_exclusion(const json::Value& inbound_summaries);

// The nine-key document: `status` "ok", `kernel` "sing-box", `path` as given
// (already text).
json::Value summarize_sing_box_config(std::string_view path, const json::Value& config);

}  // namespace pyrrox::diagnostic_config_summary
