/*
 * Checks whether the recorded plan for reaching the node agrees with itself and with the
 * configuration summary, and finds stages in the runtime attempt trace. The plan check first rules
 * out states that contradict resolution by sing-box, then turns the IP strategy into the expected
 * domain strategy and looks for an outbound that carries it with the hash of the domain. Absent or
 * mistyped members give a negative or empty answer.
 */
#include "services/diagnostics/evaluation/node_connect_plan.h"

#include <algorithm>

#include "foundation/ip_address.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/lookups/endpoint_hash.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;

namespace {

// The index of the first event naming the stage, so a repeated stage keeps its earliest place.
// Events without a stage text are passed over but still take up an index.
std::optional<std::size_t> trace_stage_position(const json::Value& trace, std::string_view stage) {
    const auto events = items_at(trace, "events");
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::string* named = string_member(events[i], "stage");
        if (named != nullptr && *named == stage) return i;
    }
    return std::nullopt;
}

bool text_is(const std::optional<std::string>& text, std::string_view wanted) { return text && *text == wanted; }

}  // namespace

// Items that are not texts are dropped, so positions may shift: ["a", 3, "b"] gives "a", "b". A
// path that leads nowhere gives an empty list.
std::vector<std::string> text_items_at_path(const json::Value& value, KeyPath path) {
    std::vector<std::string> texts;
    const json::Value* reached = value_at_path(value, path);
    if (reached == nullptr) return texts;
    for (const json::Value& item : diagnostic_model::json_items(*reached)) {
        if (item.is_string()) texts.push_back(item.get<std::string>());
    }
    return texts;
}

// The final runtime's trace is asked only when the input's own trace lacks the stage. Two stages
// may thus be found in different traces, and their positions can be compared only if both came
// from the same one.
std::optional<std::size_t> attempt_trace_stage_position(const diagnostic_model::RunnerInput& input,
                                                        std::string_view stage) {
    // Tests presence, not value: a stage at index 0 is found.
    if (auto position = trace_stage_position(input.runtime_attempt_trace, stage)) return position;
    return trace_stage_position(member_of(input.final_runtime, "runtimeAttemptTrace"), stage);
}

bool attempt_trace_has_stage(const diagnostic_model::RunnerInput& input, std::string_view stage) {
    return attempt_trace_stage_position(input, stage).has_value();
}

// The match is exact, case included; another strategy has no expected counterpart, which makes the
// plan inconsistent.
std::optional<std::string_view> expected_domain_strategy(std::string_view effective_ip_strategy) {
    if (effective_ip_strategy == "ipv4") return "ipv4_only";
    if (effective_ip_strategy == "ipv6") return "ipv6_only";
    if (effective_ip_strategy == "auto") return "prefer_ipv4";
    return std::nullopt;
}

bool is_node_connect_plan_consistent(const diagnostic_model::RunnerInput& input, const json::Value& snapshot) {
    const json::Value& state = member_of(snapshot, "nodeConnectState");
    if (!state.is_object() || !text_is(string_at_path(state, {"resolutionOwner"}), "sing-box")) return false;
    if (!text_is(string_at_path(snapshot, {"dnsState", "resolverOwner"}), "sing-box")) return false;
    // A pinned address contradicts leaving the resolution to sing-box, so its presence as a text
    // is enough to fail, whatever it holds.
    if (string_at_path(state, {"pinnedEndpointIp"})) return false;
    if (string_at_path(state, {"failureReason"})) return false;
    const std::string* domain = string_member(state, "domain");
    if (domain == nullptr || ip::parse_address(*domain)) return false;
    const std::string* strategy = string_member(snapshot, "effectiveIpStrategy");
    const auto expected = strategy == nullptr ? std::nullopt : expected_domain_strategy(*strategy);
    if (!expected) return false;
    return has_matching_selected_proxy_outbound(items_at(input.sing_box_config_summary_after, "outbounds"), *domain,
                                                *expected);
}

// The summary is matched by the hash of the address, so the domain is hashed once before the
// search and compared as text.
bool has_matching_selected_proxy_outbound(std::span<const json::Value> outbounds, std::string_view domain,
                                          std::string_view expected_strategy) {
    const std::string hash = diagnostic_lookups::hash_endpoint_address(domain);
    return std::any_of(outbounds.begin(), outbounds.end(), [&](const json::Value& outbound) {
        const std::string* tag = string_member(outbound, "tag");
        if (tag == nullptr || *tag != "selected-proxy") return false;
        const json::Value& server = member_of(outbound, "selectedServer");
        const std::string* kind = string_member(server, "addressKind");
        // The conditions must all hold for one and the same outbound. A "selected-proxy" entry
        // that misses one is passed over and a later one may still match; for "auto" the strategy
        // must read "prefer_ipv4".
        return kind != nullptr && *kind == "domain" && text_is(string_at_path(server, {"addressHash"}), hash) &&
               text_is(string_at_path(server, {"domainResolver"}), "dns-local") &&
               text_is(string_at_path(server, {"domainStrategy"}), expected_strategy);
    });
}

}  // namespace pyrrox::diagnostic_evaluation
