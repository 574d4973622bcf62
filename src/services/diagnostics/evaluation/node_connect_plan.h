// Whether a domain node is reached the way the client planned: the kernel
// ("sing-box") owns both the node's resolution and DNS, nothing is pinned and
// nothing failed, and the configuration's "selected-proxy" server is that
// domain, resolved by "dns-local" with the domain strategy of the effective IP
// strategy. Also the attempt trace's stages and text lists along key paths.
// Pure; none fails.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_evaluation {

// The text items (collect_json_items) of the value the path reaches, copied in
// order; empty at a miss, and for a lone text or an object reached.
std::vector<std::string> text_items_at_path(const json::Value& value, KeyPath path);
inline std::vector<std::string> text_items_at_path(const json::Value& value,
                                                   std::initializer_list<std::string_view> path) {
    return text_items_at_path(value, KeyPath(path.begin(), path.size()));
}

// Whether an object event of the input's `runtimeAttemptTrace`.`events`, else
// of `finalRuntime`.`runtimeAttemptTrace`.`events`, has the text `stage`
// exactly.
bool attempt_trace_has_stage(const diagnostic_model::RunnerInput& input, std::string_view stage);
// The same search giving where it matched: the position in the event list of
// the trace that held the match.
std::optional<std::size_t> attempt_trace_stage_position(const diagnostic_model::RunnerInput& input,
                                                        std::string_view stage);

// The `domainStrategy` the effective IP strategy asks for: "ipv4" gives
// "ipv4_only", "ipv6" "ipv6_only", "auto" "prefer_ipv4", exactly; none else.
std::optional<std::string_view> expected_domain_strategy(std::string_view effective_ip_strategy);

// The seven steps in order, the first failing one answering false: the
// snapshot's `nodeConnectState`.`resolutionOwner` and `dnsState`.`resolverOwner`
// exactly "sing-box"; no text `pinnedEndpointIp` or `failureReason` (an empty
// one fails too); a text `domain` that is no IPv4 or IPv6 literal; an expected
// domain strategy; a matching outbound of the summary's `outbounds`.
bool is_node_connect_plan_consistent(const diagnostic_model::RunnerInput& input, const json::Value& snapshot);

// Whether some outbound, the first that matches deciding, has `tag`
// "selected-proxy" and a `selectedServer` of `addressKind` "domain", the
// `addressHash` of the domain, `domainResolver` "dns-local" and the expected
// `domainStrategy`.
bool has_matching_selected_proxy_outbound(std::span<const json::Value> outbounds, std::string_view domain,
                                          std::string_view expected_strategy);

}  // namespace pyrrox::diagnostic_evaluation
