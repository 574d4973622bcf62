/*
 * Makes the JSON objects that stand for skipped probes, decides whether an IPv6 probe is wanted
 * and tests runtime snapshots against expected members. The functions work on their arguments
 * alone and share no state, so they can be called in any order. Where both a runtime snapshot and
 * the baseline could supply a value, the snapshot goes first and the baseline fills the gaps.
 */
#include "services/diagnostics/one_click/snapshot_skips.h"

#include <string>

#include "services/diagnostics/model/json_equal.h"

namespace pyrrox::one_click {

namespace {

using runtime_state::IpStrategy;

// Shared by both budget builders, so the reason reads the same with and without a label.
constexpr const char* kBudgetExhausted = "diagnostic_budget_exhausted";

std::string strategy_text(IpStrategy strategy) { return std::string(json::enum_name(strategy)); }

}  // namespace

json::Value build_reused_session_probe_skip(std::string_view label, bool ipv6_only) {
    return json::Value{{"label", std::string(label)},   {"status", "limited"},
                       {"reason", "existing_session_reused"}, {"trustedBeforeBaseline", false},
                       {"probeAttempted", false},       {"skipped", true},
                       {"viaLocalProxy", false},        {"ipv6Only", ipv6_only}};
}

json::Value build_budget_exhausted_probe_skip(std::string_view label) {
    return json::Value{{"label", std::string(label)},
                       {"status", "limited"},
                       {"reason", kBudgetExhausted},
                       {"probeAttempted", false},
                       {"skipped", true}};
}

json::Value build_budget_exhausted_skip() {
    return json::Value{{"status", "limited"}, {"reason", kBudgetExhausted}, {"skipped", true}};
}

json::Value build_ipv6_strategy_skip(std::string_view label, const DiagnosticBaseline& baseline,
                                     const std::optional<json::Value>& runtime_snapshot) {
    // An absent snapshot and one that is not an object both become nullptr, leaving one test for
    // the code below.
    const json::Value* snapshot = runtime_snapshot && runtime_snapshot->is_object() ? &*runtime_snapshot : nullptr;
    // The fallback works key by key: a snapshot naming only `effectiveIpStrategy` still leaves
    // `requestedIpStrategy` to the baseline.
    auto strategy = [&](const char* key, IpStrategy fallback) -> json::Value {
        if (snapshot) {
            if (auto found = snapshot->find(key); found != snapshot->end() && found->is_string()) return *found;
        }
        return strategy_text(fallback);
    };
    json::Value available = json::or_null(baseline.ipv6_egress_available);
    if (snapshot) {
        if (auto state = snapshot->find("ipv6EgressState"); state != snapshot->end() && state->is_object()) {
            // A missing `available` keeps the baseline's value, but one that is present and not a
            // boolean gives null, even where the baseline says true.
            if (auto value = state->find("available"); value != state->end()) {
                available = value->is_boolean() ? *value : json::Value(nullptr);
            }
        }
    }
    return json::Value{{"label", std::string(label)},
                       {"status", "skipped"},
                       {"reason", "ipv4_strategy_without_ipv6_egress"},
                       {"probeAttempted", false},
                       {"skipped", true},
                       {"ipv6Only", true},
                       {"requestedIpStrategy", strategy("requestedIpStrategy", baseline.requested_ip_strategy)},
                       {"effectiveIpStrategy", strategy("effectiveIpStrategy", baseline.effective_ip_strategy)},
                       {"ipv6EgressAvailable", std::move(available)}};
}

bool ipv6_probe_wanted(const Ipv6ProbeInputs& inputs) {
    // A requested "auto" does not count by itself: requested Auto with effective Ipv4 and no
    // egress gives false, while the same strategies with egress give true.
    return inputs.requested == IpStrategy::Ipv6 || inputs.effective == IpStrategy::Auto ||
           inputs.effective == IpStrategy::Ipv6 || inputs.egress_available;
}

bool ipv6_probe_wanted(const DiagnosticBaseline& baseline) {
    return ipv6_probe_wanted(Ipv6ProbeInputs{baseline.requested_ip_strategy, baseline.effective_ip_strategy,
                                             baseline.ipv6_egress_available.value_or(false)});
}

bool snapshots_agree_without_error(const std::vector<json::Value>& snapshots, const json::Value& expected) {
    for (const json::Value& snapshot : snapshots) {
        // Tested before any member, so a snapshot with the error key fails even if it also holds
        // all the expected values.
        if (snapshot.is_object() && snapshot.contains(kSnapshotErrorKey)) return false;
        if (!expected.is_object()) return false;
        for (const auto& [key, value] : expected.items()) {
            if (!snapshot.is_object()) return false;
            auto found = snapshot.find(key);
            // Only the members of `expected` are compared; further members of the snapshot do not
            // matter.
            if (found == snapshot.end() || !diagnostic_model::json_equal(*found, value)) return false;
        }
    }
    return true;
}

}  // namespace pyrrox::one_click
