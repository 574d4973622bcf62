/*
 * Builds the JSON of a runtime snapshot and hands it to the event recorder. A runtime view flows
 * through small converters for its records and its active node, then into one details object that
 * also takes in a network policy summary and an IPv6 takeover summary worked out from the same
 * view. The recording entry first checks that a session records, then learns the active node's
 * identity, and only then builds the details. No state is kept here; what must persist goes to the
 * identity store and the event recorder.
 */
#include "services/recording/manual_diagnostics/runtime_status_event.h"

#include <string>

#include "foundation/json/enumeration.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/session_identity.h"
#include "services/recording/normalizers/network_profile_summary.h"
#include "services/recording/normalizers/node_transport_summary.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

using runtime_state::IpStrategy;
using runtime_state::RuntimeView;

constexpr const char* kRequirementReason =
    "Global TUN captures local IPv4 and IPv6 independently from node outbound IP strategy.";
constexpr const char* kCaptureBaseline =
    "Capture the IPv6 baseline in global TUN mode even when the selected node outbound strategy is IPv4.";
constexpr const char* kRouteIntoTun =
    "Route local IPv6 default traffic into Pyrrox TUN even when the selected node outbound strategy is IPv4.";
constexpr const char* kAutoFallbackExpected =
    "Auto IP strategy falling back to IPv4 is expected when local IPv6 egress is unavailable or not confirmed.";
constexpr const char* kKeepSeparate =
    "Keep local IPv4/IPv6 takeover separate from node outbound IPv4/IPv6 selection.";

// A record's JSON form; null for one that cannot be written.
template <class Record>
json::Value form_of(const Record& record) {
    // A failed conversion costs only this one member: it becomes null and the rest of the event is
    // still recorded. The failure's text is dropped.
    auto value = record.to_value();
    return value ? std::move(value).value() : json::Value(nullptr);
}

// For optional records. An absent record and one that fails to convert both end as null, so a
// reader of the event cannot tell the two apart.
template <class Record>
json::Value form_of(const std::optional<Record>& record) {
    return record ? form_of(*record) : json::Value(nullptr);
}

// Auto and Ipv6 are matched by name and whatever else arrives takes the IPv4 answer. A strategy
// added to the enumeration would therefore show as "UseIPv4" until it gets its own line here.
const char* outbound_target_strategy(IpStrategy strategy) {
    if (strategy == IpStrategy::Auto) return "UseIP";
    if (strategy == IpStrategy::Ipv6) return "UseIPv6";
    return "UseIPv4";
}

// Null in two cases: the view names no active node, or it names an id that is not in its node
// list. The first node with the id wins.
json::Value active_node_transport(const RuntimeView& view) {
    if (!view.active_node_id) return nullptr;
    for (const auto& node : view.nodes) {
        if (node.id == *view.active_node_id) return diagnostic_normalizers::summarize_node_transport(node);
    }
    return nullptr;
}

}  // namespace

// Works from the view alone, reading and changing nothing else. The flags build on each other:
// takeover counts as required only under an active global TUN session whose baseline showed an
// IPv6 route.
json::Value ipv6_policy_summary(const RuntimeView& view) {
    const bool global_tun = view.session_active && view.proxy_type == runtime_state::ProxyType::Tun &&
                            view.proxy_mode == runtime_state::ProxyMode::Global;
    const auto& baseline = view.session_baseline;
    const bool baseline_checked = baseline && baseline->ipv6_checked;
    // A route needs both the interface index and the next hop. A baseline that was checked but
    // lacks one of them counts as having no IPv6 route, and one that was not checked says nothing
    // about routes, even if it holds both values.
    const bool baseline_route = baseline_checked && baseline->ipv6_interface_index && baseline->ipv6_next_hop;
    const bool takeover_required = global_tun && baseline_route;
    // Cannot be true together with `takeover_required`: that one needs a checked baseline, this
    // one an unchecked or missing baseline.
    const bool observation_limited = global_tun && !baseline_checked;
    const bool applied = view.enforcement_state.ipv6_route_applied;
    const char* recommendation = kKeepSeparate;
    // The first match wins, so the order ranks the advice. Example: global TUN, a checked baseline
    // with a route, nothing applied yet, Auto requested and Ipv4 effective gives the routing
    // advice; once the route is applied, the same view gives the fallback advice. Outside global
    // TUN only the last test can replace the default.
    if (observation_limited) {
        recommendation = kCaptureBaseline;
    } else if (takeover_required && !applied) {
        recommendation = kRouteIntoTun;
    } else if (view.requested_ip_strategy == IpStrategy::Auto && view.effective_ip_strategy == IpStrategy::Ipv4) {
        recommendation = kAutoFallbackExpected;
    }
    // The target strategy and the IPv4 node flag follow the effective strategy, not the requested
    // one. With Auto requested and Ipv4 effective, the target is "UseIPv4", not "UseIP".
    return json::Value{
        {"requestedIpStrategy", json::enum_name(view.requested_ip_strategy)},
        {"effectiveIpStrategy", json::enum_name(view.effective_ip_strategy)},
        {"nodeOutboundTargetStrategy", outbound_target_strategy(view.effective_ip_strategy)},
        {"ipv6EgressAvailable", json::or_null(view.ipv6_egress_state.available)},
        {"ipStrategyFallbackReason", json::or_null(view.ip_strategy_fallback_reason)},
        {"localTakeoverRequired", takeover_required},
        {"localTakeoverObservationLimited", observation_limited},
        {"sessionBaselineIpv6Checked", baseline_checked},
        {"sessionBaselineHasIpv6Route", baseline_route},
        {"localTakeoverApplied", applied},
        {"ipv4NodeStillRequiresLocalIpv6Takeover", view.effective_ip_strategy == IpStrategy::Ipv4 && takeover_required},
        {"requirementReason", kRequirementReason},
        {"recommendation", recommendation},
    };
}

// Takes the policy summary by value, so the members added below touch only this function's own
// object.
json::Value runtime_state_event_details(std::string_view label, const RuntimeView& view, json::Value policy_summary) {
    const json::Value active_node_id = json::or_null(view.active_node_id);
    const json::Value transport = active_node_transport(view);
    const std::string_view runtime_status = json::enum_name(view.runtime_status);
    // Adding members by key works on an object (or null, which would turn into one), and any other
    // JSON type throws. A summary that is not an object is passed on unchanged as
    // `tcpOnlyEvidence`.
    if (policy_summary.is_object()) {
        policy_summary["runtimeStatus"] = runtime_status;
        policy_summary["runtimeProxyType"] = json::enum_name(view.proxy_type);
        policy_summary["runtimeProxyMode"] = json::enum_name(view.proxy_mode);
        policy_summary["activeNodeSummary"] = {{"activeNodeId", active_node_id}, {"transport", transport}};
    }
    // `proxyStatus` is folded to two values: just the exact text "off" gives "off", any other
    // status, an empty one included, gives "on". The finer state is in `runtimeStatus` and
    // `runtimeUiPhase`. The policy summary is moved in, so it must not be read after this.
    return json::Value{
        {"label", label},
        {"runtimeStatus", runtime_status},
        {"runtimeUiPhase", json::enum_name(view.runtime_ui_phase)},
        {"proxyStatus", view.proxy_status == "off" ? "off" : "on"},
        {"proxyType", json::enum_name(view.proxy_type)},
        {"proxyMode", json::enum_name(view.proxy_mode)},
        {"sessionActive", view.session_active},
        {"activeNodeId", active_node_id},
        {"nodeCount", view.nodes.size()},
        {"activeNodeTransport", transport},
        {"proxyHealth", form_of(view.proxy_health)},
        {"startupTiming", form_of(view.startup_timing)},
        {"probeResult", form_of(view.probe_result)},
        {"sessionBaseline", form_of(view.session_baseline)},
        {"nodeConnectState", form_of(view.node_connect_state)},
        {"enforcementState", form_of(view.enforcement_state)},
        {"ipv6PolicySummary", ipv6_policy_summary(view)},
        {"routingRuleState", form_of(view.routing_rule_state)},
        {"failureReason", json::or_null(view.failure_reason)},
        {"lastTransitionAt", json::or_null(view.last_transition_at)},
        {"lastTransitionReason", json::or_null(view.last_transition_reason)},
        {"networkChangeReason", json::or_null(view.network_change_reason)},
        {"tcpOnlyEvidence", std::move(policy_summary)},
    };
}

void record_runtime_state_event(std::string_view label, const RuntimeView& view, const PolicySummarySource& summarize,
                                const Clock& clock, Sleeper& sleeper) {
    // Leaves before the summary source is called, so a refresh with no recording costs no more
    // than this check.
    if (!is_manual_diagnostics_active(clock, sleeper)) return;
    // The view names the active node's link: what the copies and the reports
    // then take out of every event, the page's too.
    learn_session_identity(active_node_identity(view));
    // The source is called here, once per event, so the summary belongs to the same moment as the
    // view's values.
    record_manual_diagnostic_event(kRuntimeSnapshotKey, "Runtime snapshot: " + std::string(label),
                                   runtime_state_event_details(label, view, summarize()), clock, sleeper);
}

// The form for production callers: the real policy summary as source, with the header's default
// clock and sleeper.
void record_runtime_state_event(std::string_view label, const RuntimeView& view) {
    record_runtime_state_event(label, view, &diagnostic_normalizers::summarize_network_profile_policy);
}

}  // namespace pyrrox::manual_diagnostics::store
