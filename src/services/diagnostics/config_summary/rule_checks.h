// The route and DNS rule checks of a kernel configuration: whether the rules
// the routing design depends on are declared, and in a workable order. The
// rules are the legacy layout's routing rules as they are, or the kernel
// layout's normalised rules. Each check is its own scan of the rules; an
// element that is not an object matches nothing but keeps its index.
#pragma once

#include <span>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

// Always the 27 keys: false, null and 0 for an empty list. Outbound and
// inbound tags compare ignoring ASCII case, `action`, `type` and rule-set tags
// exactly; the service API host is routing_rules::service_api_host(),
// lower-cased.
json::Value summarize_route_rule_checks(std::span<const json::Value> rules);

}  // namespace pyrrox::diagnostic_config_summary
