// The trail a kernel launch leaves for the diagnostics: one attempt-trace
// record per stage outcome (stage, status, message and details under names the
// report side looks for), and, while manual diagnostics record, two summaries
// of the node connection. Recording never changes the launch's course: every
// failure to record is dropped here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/protection.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"

namespace pyrrox::kernel_process {

// "sing-box-start"/"running": the launch began.
void record_kernel_start_entered(runtime_state::ProxyType proxy_type, runtime_state::ProxyMode proxy_mode,
                                 const std::optional<std::string>& active_node_id,
                                 runtime_state::IpStrategy effective_ip_strategy);

// What the "sing-box-config" record tells of the built configuration.
struct KernelConfigRecordInput {
    json::Value outbound_host_classification;  // of the selected outbound
    json::Value kernel_config;                 // the built configuration
    std::vector<std::string> dns_servers;      // the configuration input's first list
    runtime_state::IpStrategy ip_strategy = runtime_state::IpStrategy::Ipv4;
};
// "sing-box-config"/"ok", for the selected node.
void record_kernel_config_built(const runtime_state::ProxyNode& node, const KernelConfigRecordInput& input);
// The manual-diagnostics copy of the classification, before the record above.
void record_node_connect_config_summary(const json::Value& outbound_host_classification);

// "sing-box-binary"/"ok".
void record_kernel_binary_resolved(const std::string& binary_path, bool exists);

// "local-ports"/"error": a fixed port held by another program, the launch refused.
void record_kernel_port_taken(const std::string& message, std::uint16_t port, std::uint32_t pid);

// "prelaunch-cleanup"/"ok".
void record_prelaunch_cleanup(const runtime_state::ProxyHealth& health, bool route_state_present,
                              bool stale_tun_exists, const std::string& tun_interface_name_for_cleanup,
                              std::uint64_t duration_ms);

// "config-saved"/"ok"; the TUN inbound's name in TUN mode.
void record_kernel_config_saved(const std::string& config_path, bool has_tun_inbound,
                                const std::optional<std::string>& tun_interface_name);

// "config-check": "running" before the validation run, "ok" or "error" after it.
void record_config_check_started();
void record_config_check_finished(std::uint64_t duration_ms, bool success);

// "stdio-prepare": "ok" or "error".
void record_stdio_prepared(std::uint64_t duration_ms, bool diagnostic_capture, bool success);

// "spawn"/"ok".
void record_kernel_spawned(std::uint32_t pid, std::uint64_t duration_ms, const std::string& binary_path,
                           const std::string& config_path);

// "ports-ready": the wait's failure, or how long it took.
void record_ports_ready_failed(const std::string& error);
void record_ports_ready(std::uint64_t duration_ms);

// "tun-ready".
void record_tun_ready_failed(const std::string& error, const std::string& tun_interface_name);
void record_tun_ready(const std::string& tun_interface_name, std::uint64_t duration_ms);

// "route-sync": the read-back of the kernel-owned TUN network.
void record_route_sync_failed(const std::string& error);
void record_route_sync_verified(std::uint64_t duration_ms, bool ipv6_route_applied,
                                const std::optional<std::string>& ipv6_route_failure_reason);

// The manual-diagnostics route-protection summaries of a TUN launch: after a
// verified read-back, and before a failed one is recorded.
void record_route_protection_verified(const runtime_state::ProtectionPlan& plan,
                                      const std::optional<std::string>& pinned_endpoint_ip, bool ipv6_route_applied,
                                      const std::optional<std::string>& ipv6_route_failure_reason);
void record_route_protection_failed(const runtime_state::ProtectionPlan& plan,
                                    const std::optional<std::string>& pinned_endpoint_ip,
                                    const std::string& route_sync_error);

}  // namespace pyrrox::kernel_process
