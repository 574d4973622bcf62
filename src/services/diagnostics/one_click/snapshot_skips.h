// What stands in a snapshot phase's slot for a probe or collection that was
// not made, the IPv6 probe rule, and the agreement test over runtime
// snapshots that the restoration evidence asks.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"

namespace pyrrox::one_click {

// A runtime snapshot that could not be taken carries this key beside `label`.
inline constexpr std::string_view kSnapshotErrorKey = "snapshotError";

// {label, "limited", "existing_session_reused", trustedBeforeBaseline false,
// probeAttempted false, skipped true, viaLocalProxy false, ipv6Only}.
json::Value build_reused_session_probe_skip(std::string_view label, bool ipv6_only);
// {label, "limited", "diagnostic_budget_exhausted", probeAttempted false, skipped true}.
json::Value build_budget_exhausted_probe_skip(std::string_view label);
// {"limited", "diagnostic_budget_exhausted", skipped true}, no label.
json::Value build_budget_exhausted_skip();
// {label, "skipped", "ipv4_strategy_without_ipv6_egress", probeAttempted
// false, skipped true, ipv6Only true} and the three strategy values: from the
// runtime snapshot when it is an object saying so, else the baseline's.
json::Value build_ipv6_strategy_skip(std::string_view label, const DiagnosticBaseline& baseline,
                                     const std::optional<json::Value>& runtime_snapshot = std::nullopt);

// The inputs of the IPv6 probe rule.
struct Ipv6ProbeInputs {
    runtime_state::IpStrategy requested = runtime_state::IpStrategy::Ipv4;
    runtime_state::IpStrategy effective = runtime_state::IpStrategy::Ipv4;
    bool egress_available = false;
};
// Wanted when "ipv6" is requested, "auto" or "ipv6" is in effect, or IPv6
// egress is known to work.
bool ipv6_probe_wanted(const Ipv6ProbeInputs& inputs);
// The rule on the baseline (unknown egress counts as unavailable).
bool ipv6_probe_wanted(const DiagnosticBaseline& baseline);

// True for an empty list; otherwise every value must be an object without
// `snapshotError` holding every member of `expected` (an object) with an
// equal value.
bool snapshots_agree_without_error(const std::vector<json::Value>& snapshots, const json::Value& expected);

}  // namespace pyrrox::one_click
