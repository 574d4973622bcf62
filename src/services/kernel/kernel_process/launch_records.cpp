#include "services/kernel/kernel_process/launch_records.h"

#include <algorithm>

#include "foundation/json/enumeration.h"
#include "services/recording/normalizers/node_transport_summary.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

namespace pyrrox::kernel_process {
namespace {

using json::Value;

void record(const std::string& stage, const std::string& status, const std::string& message,
            std::optional<Value> details) {
    (void)runtime_state_store::record_runtime_attempt(stage, status, message, std::move(details));
}

template <class E>
std::string name_of(E value) {
    return std::string(json::enum_name(value));
}

Value text_list(const std::vector<std::string>& texts) {
    Value out = Value::array();
    for (const auto& t : texts) out.push_back(t);
    return out;
}

// The member of an object, or null.
// The keys both route-protection summaries share.
Value protection_details(const runtime_state::ProtectionPlan& plan, const std::optional<std::string>& pinned) {
    Value d = Value::object();
    d["context"] = "startup";
    d["protectedDomains"] = text_list(plan.protected_domains);
    d["protectedIps"] = text_list(plan.protected_ips);
    d["pinnedEndpointIp"] = json::or_null(pinned);
    d["pinnedEndpointProtected"] =
        pinned && std::find(plan.protected_ips.begin(), plan.protected_ips.end(), *pinned) != plan.protected_ips.end();
    d["protectDnsRoutes"] = plan.protect_dns_routes;
    d["routeSyncApplied"] = false;
    return d;
}

}  // namespace

void record_kernel_start_entered(runtime_state::ProxyType proxy_type, runtime_state::ProxyMode proxy_mode,
                                 const std::optional<std::string>& active_node_id,
                                 runtime_state::IpStrategy effective_ip_strategy) {
    Value d = Value::object();
    d["proxyType"] = name_of(proxy_type);
    d["proxyMode"] = name_of(proxy_mode);
    d["activeNodeId"] = json::or_null(active_node_id);
    d["effectiveIpStrategy"] = name_of(effective_ip_strategy);
    record("sing-box-start", "running", "start_kernel entered", std::move(d));
}

void record_kernel_config_built(const runtime_state::ProxyNode& node, const KernelConfigRecordInput& input) {
    const Value& classification = input.outbound_host_classification;
    Value auto_detect = nullptr;
    if (input.kernel_config.is_object()) {
        auto route = input.kernel_config.find("route");
        if (route != input.kernel_config.end()) auto_detect = json::member_or_null(*route, "auto_detect_interface");
    }
    Value d = Value::object();
    d["nodeName"] = node.name;
    d["transportSummary"] = diagnostic_normalizers::summarize_node_transport(node);
    d["nodeConnectKernelConfig"] = classification;
    d["sendThrough"] = json::member_or_null(classification, "selectedProxySendThrough");
    d["selectedProxySendThrough"] = json::member_or_null(classification, "selectedProxySendThrough");
    d["egressDialerOwner"] = "sing-box";
    d["autoDetectInterface"] = std::move(auto_detect);
    d["dnsServers"] = text_list(input.dns_servers);
    d["ipStrategy"] = name_of(input.ip_strategy);
    record("sing-box-config", "ok", "built sing-box config", std::move(d));
}

void record_node_connect_config_summary(const json::Value& outbound_host_classification) {
    manual_diagnostics::emit_manual_diagnostic_event("nodeConnectDns.sing-boxConfig.summary",
                                                     "Node-connect Kernel config summary collected",
                                                     outbound_host_classification, false);
}

void record_kernel_binary_resolved(const std::string& binary_path, bool exists) {
    Value d = Value::object();
    d["binaryPath"] = binary_path;
    d["exists"] = exists;
    record("sing-box-binary", "ok", "resolved sing-box binary path", std::move(d));
}

void record_kernel_port_taken(const std::string& message, std::uint16_t port, std::uint32_t pid) {
    Value d = Value::object();
    d["ownerPid"] = pid;
    d["port"] = port;
    record("local-ports", "error", message, std::move(d));
}

void record_prelaunch_cleanup(const runtime_state::ProxyHealth& health, bool route_state_present,
                              bool stale_tun_exists, const std::string& tun_interface_name_for_cleanup,
                              std::uint64_t duration_ms) {
    Value d = Value::object();
    auto health_value = health.to_value();
    d["health"] = health_value ? std::move(*health_value) : Value(nullptr);
    d["routeStatePresent"] = route_state_present;
    d["staleTunExists"] = stale_tun_exists;
    d["tunInterfaceNameForCleanup"] = tun_interface_name_for_cleanup;
    d["durationMs"] = duration_ms;
    d["baselineAlreadyVerified"] = true;
    record("prelaunch-cleanup", "ok", "completed prelaunch cleanup", std::move(d));
}

void record_kernel_config_saved(const std::string& config_path, bool has_tun_inbound,
                                const std::optional<std::string>& tun_interface_name) {
    Value d = Value::object();
    d["configPath"] = config_path;
    d["hasTunInbound"] = has_tun_inbound;
    d["tunInterfaceName"] = json::or_null(tun_interface_name);
    record("config-saved", "ok", "saved sing-box config", std::move(d));
}

void record_config_check_started() {
    record("config-check", "running", "Validating kernel configuration", std::nullopt);
}

void record_config_check_finished(std::uint64_t duration_ms, bool success) {
    Value d = Value::object();
    d["durationMs"] = duration_ms;
    d["success"] = success;
    d["scope"] = "check process creation and execution; excludes run spawn";
    record("config-check", success ? "ok" : "error", "Kernel configuration validation finished", std::move(d));
}

void record_stdio_prepared(std::uint64_t duration_ms, bool diagnostic_capture, bool success) {
    Value d = Value::object();
    d["durationMs"] = duration_ms;
    d["diagnosticCapture"] = diagnostic_capture;
    d["success"] = success;
    record("stdio-prepare", success ? "ok" : "error", "Kernel log handles prepared", std::move(d));
}

void record_kernel_spawned(std::uint32_t pid, std::uint64_t duration_ms, const std::string& binary_path,
                           const std::string& config_path) {
    Value d = Value::object();
    d["pid"] = pid;
    d["durationMs"] = duration_ms;
    d["binaryPath"] = binary_path;
    d["configPath"] = config_path;
    record("spawn", "ok", "spawned sing-box process", std::move(d));
}

void record_ports_ready_failed(const std::string& error) {
    Value d = Value::object();
    d["error"] = error;
    record("ports-ready", "error", "sing-box local proxy ports were not ready", std::move(d));
}

void record_ports_ready(std::uint64_t duration_ms) {
    Value d = Value::object();
    d["durationMs"] = duration_ms;
    record("ports-ready", "ok", "sing-box local proxy ports are ready", std::move(d));
}

void record_tun_ready_failed(const std::string& error, const std::string& tun_interface_name) {
    Value d = Value::object();
    d["error"] = error;
    d["tunInterfaceName"] = tun_interface_name;
    record("tun-ready", "error", "tun interface was not ready", std::move(d));
}

void record_tun_ready(const std::string& tun_interface_name, std::uint64_t duration_ms) {
    Value d = Value::object();
    d["tunInterfaceName"] = tun_interface_name;
    d["durationMs"] = duration_ms;
    record("tun-ready", "ok", "tun interface is ready", std::move(d));
}

void record_route_sync_failed(const std::string& error) {
    Value d = Value::object();
    d["error"] = error;
    record("route-sync", "error", "kernel-owned TUN network readback failed; no client fallback mutation",
           std::move(d));
}

void record_route_sync_verified(std::uint64_t duration_ms, bool ipv6_route_applied,
                                const std::optional<std::string>& ipv6_route_failure_reason) {
    Value d = Value::object();
    d["durationMs"] = duration_ms;
    d["ipv6RouteApplied"] = ipv6_route_applied;
    d["ipv6RouteFailureReason"] = json::or_null(ipv6_route_failure_reason);
    d["networkConfigurationOwner"] = "sing-box";
    d["clientNetworkMutation"] = false;
    record("route-sync", "ok", "verified kernel-owned TUN addresses DNS and native routes without client mutation",
           std::move(d));
}

void record_route_protection_verified(const runtime_state::ProtectionPlan& plan,
                                      const std::optional<std::string>& pinned_endpoint_ip, bool ipv6_route_applied,
                                      const std::optional<std::string>& ipv6_route_failure_reason) {
    Value d = protection_details(plan, pinned_endpoint_ip);
    d["nativeNetworkReadbackVerified"] = true;
    d["networkConfigurationOwner"] = "sing-box";
    d["clientNetworkMutation"] = false;
    d["routeSyncError"] = nullptr;
    d["ipv6RouteApplied"] = ipv6_route_applied;
    d["ipv6RouteFailureReason"] = json::or_null(ipv6_route_failure_reason);
    manual_diagnostics::emit_manual_diagnostic_event("nodeConnectDns.routeProtection.summary",
                                                     "Kernel-owned node-connect bypass and route coverage verified", d,
                                                     false);
}

void record_route_protection_failed(const runtime_state::ProtectionPlan& plan,
                                    const std::optional<std::string>& pinned_endpoint_ip,
                                    const std::string& route_sync_error) {
    Value d = protection_details(plan, pinned_endpoint_ip);
    d["routeSyncError"] = route_sync_error;
    manual_diagnostics::emit_manual_diagnostic_event(
        "nodeConnectDns.routeProtection.summary", "Node-connect route protection failed during route sync", d, false);
}

}  // namespace pyrrox::kernel_process
