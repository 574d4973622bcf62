/*
 * Condenses the runner input into the facts that the node-connect checks grade. It first picks the
 * final or the after-connect runtime together with its node-connect state, and derives the
 * state-bound facts from that pair. Trace positions and the kernel config summary are read from
 * the input whichever runtime was picked. Later facts build on earlier ones, so the order of
 * assignments matters. The result points into the input for the chosen runtime, so the input has
 * to outlive it.
 */
#include "services/diagnostics/sections/node_connect_facts.h"

#include <algorithm>

#include "services/diagnostics/evaluation/node_connect_plan.h"
#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/lookups/endpoint_hash.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/node_lookups.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/diagnostics/sections/section_json.h"
#include "services/diagnostics/evaluation/entry_readers.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_lookups::member_is_true;
using diagnostic_lookups::string_member;

namespace {

// Copies the text so that the result does not depend on the lifetime of the JSON it came from. An
// empty text is still a present value.
std::optional<std::string> optional_text_member(const json::Value& object, std::string_view key) {
    const std::string* text = string_member(object, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Accepts a null pointer so that lookup results can be passed straight in; an absent member never
// matches, not even an empty `wanted`.
bool is_exact_text(const std::string* text, std::string_view wanted) { return text != nullptr && *text == wanted; }

bool contains_text(const std::vector<std::string>& texts, const std::string& wanted) {
    return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

// The final state when it names a target, else the after state when it does;
// neither naming one, a non-null final state is kept.
void choose_state(const diagnostic_model::RunnerInput& input, NodeConnectFacts& facts) {
    json::Value final_state = json::member_or_null(input.final_runtime, "nodeConnectState");
    json::Value after_state = json::member_or_null(input.after_runtime, "nodeConnectState");
    // This one flag selects the state, the runtime and both labels, so they cannot come from
    // different runtimes. If the final state names no target but the after state does, all four
    // come from the after-connect runtime.
    bool from_final = true;
    if (diagnostic_lookups::node_connect_state_has_target(final_state)) {
        from_final = true;
    } else if (diagnostic_lookups::node_connect_state_has_target(after_state)) {
        from_final = false;
    } else {
        // When both states are null this selects the after-connect runtime, so the runtime pointer
        // is set in every case.
        from_final = !final_state.is_null();
    }
    facts.state = from_final ? std::move(final_state) : std::move(after_state);
    facts.runtime = from_final ? &input.final_runtime : &input.after_runtime;
    facts.state_label = from_final ? "finalRuntime.nodeConnectState" : "afterRuntime.nodeConnectState";
    facts.protection_label = from_final ? "finalRuntime.protectionPlan" : "afterRuntime.protectionPlan";
}

// Stops at the first outbound tagged "selected-proxy", even if that one has no selectedServer; a
// later one with the same tag is not tried. Without such an outbound the result is JSON null.
json::Value first_selected_server(const json::Value& summary) {
    for (const json::Value& outbound : diagnostic_model::json_items(diagnostic_evaluation::member_of(summary, "outbounds"))) {
        if (is_exact_text(string_member(outbound, "tag"), "selected-proxy")) {
            return json::member_or_null(outbound, "selectedServer");
        }
    }
    return nullptr;
}

}  // namespace

NodeConnectFacts read_node_connect_facts(const diagnostic_model::RunnerInput& input) {
    NodeConnectFacts facts;
    choose_state(input, facts);
    const json::Value& state = facts.state;
    const json::Value& runtime = *facts.runtime;

    facts.domain = optional_text_member(state, "domain");
    facts.pinned_endpoint = optional_text_member(state, "pinnedEndpointIp");
    // Both the state and the runtime's dnsState must name the same owner; a claim from only one of
    // them leaves this false.
    facts.kernel_managed =
        is_exact_text(string_member(state, "resolutionOwner"), "sing-box") &&
        is_exact_text(string_member(diagnostic_evaluation::member_of(runtime, "dnsState"), "resolverOwner"), "sing-box");
    // Needs the pin and the ownership read above. A recorded pin rules the dialer case out even
    // when the kernel manages resolution.
    facts.kernel_dialer = !facts.pinned_endpoint && facts.kernel_managed;
    facts.failure_reason = string_member(state, "failureReason") != nullptr;
    facts.protected_ips = diagnostic_evaluation::text_items_at_path(runtime, {"protectionPlan", "protectedIps"});
    // The && guards the dereference of an absent pin. Addresses are compared as text, so two
    // spellings of one address do not match.
    facts.pinned_and_protected = facts.pinned_endpoint && contains_text(facts.protected_ips, *facts.pinned_endpoint);
    facts.cleanup_flag = member_is_true(state, "cleanupBeforeDnsPlan");
    facts.base_captured = member_is_true(state, "baseNetworkCapturedAfterCleanup");

    facts.cleanup_index = diagnostic_evaluation::attempt_trace_stage_position(input, "pre-dns-cleanup");
    facts.plan_index = diagnostic_evaluation::attempt_trace_stage_position(input, "node-connect-dns-plan");
    // The general stage name is only a fallback; when "node-connect-dns-plan" is in the trace, its
    // position is kept.
    if (!facts.plan_index) facts.plan_index = diagnostic_evaluation::attempt_trace_stage_position(input, "dns-plan");
    facts.trace_complete = facts.cleanup_index && facts.plan_index;
    // trace_complete guards both dereferences. Cleanup at 2 and the plan at 4 with the flag set
    // prove the order; equal positions or an unset flag do not.
    facts.cleanup_order_proven = facts.trace_complete && *facts.cleanup_index < *facts.plan_index && facts.cleanup_flag;

    facts.proxy_under_kernel_resolver = facts.kernel_managed && is_exact_text(string_member(runtime, "proxyType"), "proxy");
    facts.plan_consistent = diagnostic_evaluation::is_node_connect_plan_consistent(input, runtime);

    const json::Value& summary = input.sing_box_config_summary_after;
    facts.remarks = copy_at_path(summary, {"remarks", "nodeConnect"});
    facts.selected_server = first_selected_server(summary);
    facts.address_hash = optional_text_member(facts.selected_server, "addressHash");
    // The selected server's own kind wins over the one in the remarks. With neither recorded,
    // address_kind keeps its initial value.
    if (auto kind = optional_text_member(facts.selected_server, "addressKind")) {
        facts.address_kind = *kind;
    } else if (auto remarked = optional_text_member(facts.remarks, "selectedProxyAddressKind")) {
        facts.address_kind = *remarked;
    }
    if (facts.pinned_endpoint) {
        // Either proof is enough. The remarks must both claim the match and list the pin among
        // resolvedIps, while the hash route compares the recorded hash with one computed from the
        // pin. Without a pin the block is skipped and uses_pinned_endpoint keeps its initial
        // value.
        const bool matches_resolved =
            member_is_true(facts.remarks, "selectedProxyAddressMatchesResolvedIp") &&
            contains_text(diagnostic_evaluation::text_items_at_path(facts.remarks, {"resolvedIps"}), *facts.pinned_endpoint);
        const bool hash_matches =
            facts.address_hash && *facts.address_hash == diagnostic_lookups::hash_endpoint_address(*facts.pinned_endpoint);
        facts.uses_pinned_endpoint = matches_resolved || hash_matches;
    }

    // An absent flag does not count as true, so a state that records no refresh is graded like one
    // whose refresh changed nothing.
    facts.refresh_changed = member_is_true(state, "refreshChangedPinnedEndpoint");
    facts.route_kept = member_is_true(state, "routeProtectionKeptPinnedIp");
    facts.reconnect_required = member_is_true(state, "requiresControlledReconnect");
    return facts;
}

}  // namespace pyrrox::diagnostic_sections
