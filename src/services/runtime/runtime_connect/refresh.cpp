#include "services/runtime/runtime_connect/refresh.h"

#include <algorithm>

#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recovery/recovery_records/final_proof.h"
#include "services/runtime/runtime_connect/active_node.h"
#include "services/runtime/runtime_connect/connect_support.h"
#include "services/runtime/runtime_host/node_connect_dns.h"
#include "services/runtime/runtime_host/routing_rules_apply.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::runtime_connect {
namespace {

using recovery_records::debug_quoted;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyType;

std::string quoted_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(texts[i]);
    }
    return out + "]";
}

std::string optional_quoted(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_quoted(*text) + ")" : std::string("None");
}

std::string flag(bool value) { return value ? "true" : "false"; }

// The check between stages: a newer intent cancels, with the event that says so.
Result<void> check_revision(std::uint64_t expected, const RefreshOps& ops) {
    auto latest = ops.read_intent_revision();
    if (!latest) return latest.failure();
    if (latest.value() == expected) return success();
    json::Value details = json::Value::object();
    details["expectedIntentRevision"] = expected;
    details["latestIntentRevision"] = latest.value();
    details["reason"] = "newer-intent";
    manual_diagnostics::emit_manual_diagnostic_event(
        "runtime.refresh.cancelled", "Obsolete runtime refresh cancelled before committing network state", details,
        false);
    return runtime_publication::runtime_intent_changed();
}

}  // namespace

const RefreshOps& real_refresh_ops() {
    static const RefreshOps ops{
        .verify_active_node = [](const PersistedRuntimeState& state) { return verify_active_node(state); },
        .read_intent_revision = read_persisted_intent_revision,
        .plan_node_connect_dns =
            [](PersistedRuntimeState& state, const runtime_state::ProxyNode& node,
               const std::optional<runtime_state::BaseNetworkSnapshot>& base, runtime_state::IpStrategy strategy) {
                return runtime_host::plan_node_connect_dns(
                    state, node, base, strategy, runtime_host::DnsPlanContext::MetadataRefresh, std::nullopt, false);
            },
        .apply_routing_rules =
            [](PersistedRuntimeState& state, const std::optional<platform::Path>& dir) {
                return runtime_host::apply_routing_rules_to_runtime_state(state, dir);
            },
        .acquire_coordinator = acquire_coordinator,
        .load_runtime_state = [] { return runtime_state_store::load_runtime_state(); },
        .write_state =
            [](const PersistedRuntimeState& state) { return runtime_publication::write_runtime_state_checked(state); },
    };
    return ops;
}

std::string refresh_fingerprint(const PersistedRuntimeState& state,
                                const std::optional<runtime_state::BaseNetworkSnapshot>& base_network) {
    const auto& plan = state.protection_plan;
    std::string base = "None";
    if (base_network) {
        const auto& b = *base_network;
        base =
            "Some((" + std::to_string(b.interface_index) + ", " + debug_quoted(b.next_hop) + ", " +
            debug_quoted(b.local_ipv4) + ", " +
            (b.ipv6_interface_index ? "Some(" + std::to_string(*b.ipv6_interface_index) + ")" : std::string("None")) +
            ", " + optional_quoted(b.ipv6_next_hop) + "))";
    }
    return "prot=" + quoted_list(plan.protected_ips) + "|dns=" + quoted_list(plan.dns_server_ips) +
           "|protect_dns=" + flag(plan.protect_dns_routes) +
           "|pinned=" + optional_quoted(state.node_connect_state.pinned_endpoint_ip) + "|base=" + base +
           "|ks=" + flag(state.kill_switch_enabled) +
           "|mode=" + (state.proxy_type == ProxyType::Tun ? "Tun" : "Proxy") + "/" +
           (state.proxy_mode == runtime_state::ProxyMode::Global ? "Global" : "Rule");
}

bool enforcement_unchanged(const PersistedRuntimeState& state, const std::string& fingerprint) {
    return state.enforcement_state.routes_applied && !state.node_connect_state.requires_controlled_reconnect &&
           state.enforcement_state.last_refresh_fingerprint == fingerprint;
}

Result<void> refresh_runtime(PersistedRuntimeState& state,
                             const std::optional<runtime_state::BaseNetworkSnapshot>& base_network,
                             const std::optional<platform::Path>& resource_dir, const RefreshOps& ops) {
    const std::uint64_t expected = state.intent_revision;

    // 1-6: the slow stages without the coordinator; a cancellation seen after
    // a stage wins over that stage's own failure.
    auto node = ops.verify_active_node(state);
    if (auto checked = check_revision(expected, ops); !checked) return checked;
    if (!node) return node.failure();

    auto planned = ops.plan_node_connect_dns(state, node.value(), base_network, state.effective_ip_strategy);
    if (auto checked = check_revision(expected, ops); !checked) return checked;
    if (!planned) return planned;

    auto rules = ops.apply_routing_rules(state, resource_dir);
    if (auto checked = check_revision(expected, ops); !checked) return checked;
    if (!rules) return rules;

    // 7-8: the commit is serialised with every change of the machine's network.
    auto lock = ops.acquire_coordinator();
    if (!lock) return lock.failure();
    if (auto checked = check_revision(expected, ops); !checked) return checked;

    // 9-10
    const std::string fingerprint = refresh_fingerprint(state, base_network);
    const bool skip_enforcement_mutation = enforcement_unchanged(state, fingerprint);
    const auto& connect = state.node_connect_state;
    const auto& plan = state.protection_plan;
    {
        json::Value details = json::Value::object();
        details["failureReason"] = json::or_null(connect.failure_reason);
        details["pinnedEndpointIp"] = json::or_null(connect.pinned_endpoint_ip);
        details["refreshCandidateIps"] = connect.refresh_candidate_ips;
        details["refreshChangedPinnedEndpoint"] = connect.refresh_changed_pinned_endpoint;
        details["refreshContainsPinnedEndpoint"] = connect.refresh_contains_pinned_endpoint
                                                       ? json::Value(*connect.refresh_contains_pinned_endpoint)
                                                       : json::Value(nullptr);
        details["refreshFingerprint"] = fingerprint;
        details["requiresControlledReconnect"] = connect.requires_controlled_reconnect;
        details["routeProtectionKeptPinnedIp"] = connect.route_protection_kept_pinned_ip;
        details["skipEnforcementMutation"] = skip_enforcement_mutation;
        details["usingStaleResults"] = connect.using_stale_results;
        manual_diagnostics::emit_manual_diagnostic_event("nodeConnectDns.refresh.result",
                                                         "Node-connect DNS refresh completed", details, false);
    }

    // 11-12
    const bool tun = state.proxy_type == ProxyType::Tun;
    const bool ipv6_route_applied = tun && state.enforcement_state.ipv6_route_applied;
    const bool pinned_protected =
        connect.pinned_endpoint_ip && std::find(plan.protected_ips.begin(), plan.protected_ips.end(),
                                                *connect.pinned_endpoint_ip) != plan.protected_ips.end();
    {
        json::Value details = json::Value::object();
        details["clientNetworkMutation"] = false;
        details["context"] = "refresh";
        details["ipv6RouteApplied"] = ipv6_route_applied;
        details["ipv6RouteFailureReason"] = json::or_null(state.enforcement_state.ipv6_route_failure_reason);
        details["nativeNetworkReadbackScope"] =
            "retained-last-start-verification; not-reprobed-during-metadata-refresh";
        details["nativeNetworkReadbackVerified"] = false;
        details["networkConfigurationOwner"] = tun ? "sing-box" : "not-applicable";
        details["pinnedEndpointProtected"] = static_cast<bool>(pinned_protected);
        details["protectDnsRoutes"] = plan.protect_dns_routes;
        details["protectedDomains"] = plan.protected_domains;
        details["protectedIps"] = plan.protected_ips;
        details["routeSyncApplied"] = false;
        details["routeSyncError"] = nullptr;
        details["routeSyncSkippedUnchanged"] = true;
        manual_diagnostics::emit_manual_diagnostic_event(
            "nodeConnectDns.routeProtection.summary",
            "Kernel-owned network retained during metadata refresh without client network mutation", details, false);
    }

    // 13
    state.enforcement_state.ipv6_route_applied = ipv6_route_applied;
    state.enforcement_state.last_refresh_fingerprint = fingerprint;

    // 14-16: the last look records no event; the checked write looks once more.
    auto reloaded = ops.load_runtime_state();
    if (!reloaded) return reloaded.failure();
    if (reloaded.value().intent_revision != expected) return runtime_publication::runtime_intent_changed();
    return ops.write_state(state);
}

}  // namespace pyrrox::runtime_connect
