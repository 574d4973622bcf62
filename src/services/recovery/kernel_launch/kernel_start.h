// `start_kernel`: from the runtime state being applied to a running, verified
// kernel. One blocking call under the recovery coordinator lock: the intent
// checked again, the configuration built, written and checked by the kernel,
// the kernel spawned and waited for (ports; in TUN mode its adapter and the
// read-back of its network), and the child stored in `KernelProcessState`.
// Every stage goes to the runtime attempt trace; each failure ends the launch
// with one text after undoing what it would leave running.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "platform/files.h"
#include "runtime_state/base_network.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/probe.h"
#include "runtime_state/program_policy.h"
#include "runtime_state/protection.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/routing_rules.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

// The runtime state being applied, as the runtime host assembles it.
struct KernelStartRequest {
    // The intent revision the start permit was issued for.
    std::uint64_t permit_revision = 0;
    runtime_state::ProxyType proxy_type = runtime_state::ProxyType::Proxy;
    runtime_state::ProxyMode proxy_mode = runtime_state::ProxyMode::Global;
    bool kill_switch_enabled = false;
    runtime_state::IpStrategy effective_ip_strategy = runtime_state::IpStrategy::Ipv4;
    std::optional<std::string> active_node_id;
    std::vector<runtime_state::ProxyNode> nodes;  // searched for the active node by exact id
    // The connect flow's DNS plan and the rules in force, as the configuration
    // builder takes them.
    std::vector<std::string> dns_servers;
    std::vector<std::string> fallback_dns_servers;
    runtime_state::RoutingRuleBundle routing_rules;
    std::vector<std::string> control_plane_direct_domains;
    runtime_state::ProtectionPlan protection_plan;  // reported in the route-protection summary
    std::optional<std::string> node_domain;         // the node's host name as the connect flow resolved it
    std::optional<std::string> pinned_endpoint_ip;  // the node address pinned for the connection
    std::optional<runtime_state::BaseNetworkSnapshot> base_network;  // TUN mode: local network exclusions
    // TUN mode: the intent's program policy target as the caller checked it at
    // its boundary (the policy reference names a file). The launch takes this
    // one; it reads the intent file again only to see that its revision holds.
    std::optional<runtime_state::ProgramPolicyTarget> program_policy_target;
};

struct KernelStartResult {
    platform::Path config_path;      // the roaming sing-box-config.json written for the launch
    platform::Path run_config_path;  // the private copy the kernel was checked and started with
    bool ipv6_route_applied = false;  // TUN mode: the kernel's IPv6 default route verified
    runtime_state::StartupTiming startup_timing;
};

// The launch's own texts; every other failure is the failing service's text.
inline constexpr std::string_view kPermitOfOtherTransaction = "runtime start permit belongs to a different transaction";
inline constexpr std::string_view kIntentChanged = "runtime intent changed after baseline verification";
inline constexpr std::string_view kTunNeedsAdministrator = "TUN mode requires administrator privileges on Windows";
inline constexpr std::string_view kActiveNodeNotFound = "active node not found";
inline constexpr std::string_view kKernelBinaryMissing = "sing-box binary is missing";
inline constexpr std::string_view kResourcesChanged = "runtime resources changed after transaction baseline verification";
inline constexpr std::string_view kTunReadbackIncomplete = "kernel-owned TUN network readback incomplete: ";
// The private copy no longer holds the bytes the launch built when the kernel
// is about to start (kernel_process::kKernelConfigChanged).

// How long a kernel the launch terminated is waited for: the launch holds the
// recovery lock, so it never waits without end.
inline constexpr std::chrono::seconds kTerminatedKernelWait{10};
// The adapter wait and the read-back of a TUN launch share this budget.
inline constexpr std::chrono::seconds kTunStageBudget{20};

// The clock and sleeper of the waits (ports, TUN), the recovery lock and the
// timings; the real ones by default.
struct KernelStartEnvironment {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

Result<KernelStartResult> start_kernel(kernel_process::KernelProcessState& state, const KernelStartRequest& request,
                                       const std::optional<platform::Path>& resource_dir,
                                       std::uint64_t expected_revision, const KernelStartEnvironment& env = {});

}  // namespace pyrrox::kernel_launch
