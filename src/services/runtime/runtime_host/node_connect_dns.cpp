#include "services/runtime/runtime_host/node_connect_dns.h"

#include <vector>

#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/runtime/runtime_host/node_connect_plan.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

namespace pyrrox::runtime_host {

using runtime_state::IpStrategy;
using runtime_state::PersistedRuntimeState;

namespace {

constexpr const char* kResolverOwner = "sing-box";

json::Value text_list(const std::vector<std::string>& items) {
    json::Value list = json::Value::array();
    for (const auto& item : items) list.push_back(item);
    return list;
}

}  // namespace

std::string_view dns_plan_context_text(DnsPlanContext context) {
    return context == DnsPlanContext::Startup ? "startup" : "metadata-refresh";
}

Result<void> plan_node_connect_dns(PersistedRuntimeState& state, const runtime_state::ProxyNode& node,
                                   const std::optional<runtime_state::BaseNetworkSnapshot>& base_network,
                                   IpStrategy effective_ip_strategy, DnsPlanContext context,
                                   const std::optional<std::string>& cleanup_completed_at,
                                   bool base_network_captured_after_cleanup, const Clock& clock) {
    auto connect = build_node_connect_state(
        state.node_connect_state,
        {node, cleanup_completed_at, context == DnsPlanContext::MetadataRefresh, base_network_captured_after_cleanup});
    if (!connect) return std::move(connect).failure();

    // The record pins exactly the literal hosts, without the brackets a link
    // puts around IPv6: that address is the one protected.
    const std::string host = connect->domain.value_or("");
    const bool literal = connect->pinned_endpoint_ip.has_value();
    const std::vector<std::string> by_name = literal ? std::vector<std::string>{} : std::vector<std::string>{host};
    const std::vector<std::string> by_address =
        literal ? std::vector<std::string>{*connect->pinned_endpoint_ip} : std::vector<std::string>{};
    const std::vector<std::string> physical_dns = base_network ? base_network->dns_servers : std::vector<std::string>{};

    runtime_state::RuntimeDnsPolicy policy;
    policy.direct_dns_servers = physical_dns;
    policy.protect_domains = by_name;
    policy.ip_strategy = effective_ip_strategy;

    runtime_state::DnsState dns;
    dns.resolver_owner = kResolverOwner;
    dns.protected_domains = by_name;

    runtime_state::ProtectionPlan protection;
    protection.protected_domains = by_name;
    protection.protected_ips = by_address;
    protection.dns_server_ips = physical_dns;
    // A global TUN carries all DNS through the tunnel; every other shape keeps
    // the physical DNS servers' routes outside it.
    protection.protect_dns_routes = !(state.proxy_type == runtime_state::ProxyType::Tun &&
                                      state.proxy_mode == runtime_state::ProxyMode::Global);

    // The record's value form is the events' detail; it cannot fail for this
    // record, and if it ever did the plan fails before the state changes.
    auto connect_value = connect->to_value();
    if (!connect_value) return std::move(connect_value).failure();

    state.runtime_dns_policy = std::move(policy);
    state.dns_state = std::move(dns);
    state.protection_plan = std::move(protection);
    state.node_connect_state = std::move(connect).value();

    const std::string context_text(dns_plan_context_text(context));
    if (manual_diagnostics::is_manual_diagnostics_active()) {
        json::Value details = json::Value::object();
        details["baseNetworkObserved"] = base_network.has_value();
        details["clientResolutionAttempted"] = false;
        details["context"] = context_text;
        details["effectiveIpStrategy"] = std::string(json::enum_name(effective_ip_strategy));
        details["nodeConnectState"] = *connect_value;
        details["physicalDnsObserved"] = base_network ? text_list(physical_dns) : json::Value();
        details["resolverOwner"] = kResolverOwner;
        manual_diagnostics::emit_manual_diagnostic_event(
            "nodeConnectDns.kernelManaged",
            "Node resolution and address selection are delegated to the kernel; no client DNS query or pin", details,
            false);
    }

    json::Value trace = json::Value::object();
    trace["clientResolutionAttempted"] = false;
    trace["context"] = context_text;
    trace["nodeConnectState"] = *connect_value;
    trace["resolverOwner"] = kResolverOwner;
    (void)runtime_state_store::record_runtime_attempt("node-connect-dns-plan", "ok",
                                                      "configured kernel-owned node resolver; no client pre-resolution",
                                                      std::move(trace), clock);
    return success();
}

}  // namespace pyrrox::runtime_host
