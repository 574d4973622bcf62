// `run_runtime_connect`: from whatever an earlier runtime left to a running,
// verified connection for the staged intent. Every kind of start (the first,
// a changed intent or node, a reconnect after a network change, the recoveries)
// runs the same stages in the same order under the recovery coordinator lock:
// the active node (with the intent's boundary check), the clean baseline, the
// base network, the IP strategy, the node's DNS plan, the routing rules, the
// runtime view, the stale kill switch cleared, the kernel, the system proxy for
// "proxy", an intent check, the connected transition, two revision-checked
// writes around a second intent check, and the traffic statistics.
//
// The flow never publishes an error state: a failure returns its text and the
// main loop's error clean-up stops what was started. "__runtime_intent_changed__"
// is a cancellation: a newer intent took over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/base_network.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"
#include "services/recovery/kernel_launch/kernel_start.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/runtime/runtime_connect/baseline.h"
#include "services/runtime/runtime_host_records/runtime_operation.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/network/system_proxy/transaction.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_connect {

inline constexpr std::string_view kSystemProxyApplyFailed = "system proxy apply failed: ";
inline constexpr std::string_view kTunTransportReady =
    "runtime transport ready; Kernel, ports, TUN and routes are ready";
inline constexpr std::string_view kProxyTransportReady =
    "runtime transport ready; Kernel, ports and system proxy are ready";

// Every outward call of the flow, the real ones by default, so that a test can
// stand in for any of them.
struct ConnectOps {
    std::function<Result<std::unique_ptr<startup_recovery::CoordinatorGuard>>()> acquire_coordinator;
    // The node sealed for the intent, with the intent's boundary check.
    std::function<Result<runtime_state::ProxyNode>(const runtime_state::PersistedRuntimeState&)> verify_active_node;
    std::function<Result<PreparedBaseline>(kernel_process::KernelProcessState&, const BaselineRequest&)>
        prepare_baseline;
    std::function<Result<runtime_state::BaseNetworkSnapshot>(bool check_ipv6)> capture_base_network;
    // The node's DNS plan for a connect (context "startup"): the state, the
    // node, the captured snapshot, the effective strategy, the clean-up's
    // completion time and whether the snapshot was captured after it.
    std::function<Result<void>(runtime_state::PersistedRuntimeState&, const runtime_state::ProxyNode&,
                               const std::optional<runtime_state::BaseNetworkSnapshot>&, runtime_state::IpStrategy,
                               const std::optional<std::string>&, bool)>
        plan_node_connect_dns;
    std::function<Result<void>(runtime_state::PersistedRuntimeState&, const std::optional<platform::Path>&)>
        apply_routing_rules;
    std::function<Result<runtime_state::RuntimeView>(const runtime_state::PersistedRuntimeState&)> build_runtime_view;
    std::function<void(std::string_view reason)> suppress_network_observation;
    std::function<Result<void>()> clear_wfp_policy_with_leases;
    std::function<Result<void>()> clear_kill_switch;
    std::function<Result<kernel_launch::KernelStartResult>(kernel_process::KernelProcessState&,
                                                           const kernel_launch::KernelStartRequest&,
                                                           const std::optional<platform::Path>&, std::uint64_t)>
        start_kernel;
    std::function<Result<system_proxy::SystemProxyApplyOutcome>(std::uint64_t)> apply_system_proxy;
    std::function<Result<system_proxy::SystemProxyRestoreOutcome>()> restore_system_proxy;
    std::function<Result<bool>(std::uint64_t)> intent_revision_changed;
    std::function<Result<void>(kernel_process::KernelProcessState&)> stop_kernel;
    // The kernel's program-rules launch evidence: the receipt, none, or why not.
    std::function<Result<std::optional<runtime_state::ProgramPolicyReceipt>>(
        const runtime_state::PersistedRuntimeState&)>
        verify_launch_evidence;
    std::function<Result<void>(const runtime_state::PersistedRuntimeState&)> write_state;
    // The identity the manual diagnostics check (only asked while one records).
    std::function<Result<json::Value>()> collect_validation_evidence;
    // Makes sure the traffic observer and its sampler run (the observer, then
    // under the operation and cache locks the sampler unless one runs).
    std::function<void()> start_traffic_statistics;
    const Clock* clock = &system_clock();
    runtime_host_records::OperationContext operation;
};

const ConnectOps& real_connect_ops();

struct ConnectRequest {
    std::optional<platform::Path> resource_dir;
    runtime_state_store::RuntimeAttemptStart attempt = runtime_state_store::RuntimeAttemptStart::Connect;
    bool transient_cleanup_allowed = false;
};

// The kernel's start request for the runtime view of the active node: the
// view's settings, node and planning records, the target revision as the
// permit, the program policy target that `verify_active_node` checked, and no
// configured DNS lists (the kernel resolves the node itself).
kernel_launch::KernelStartRequest kernel_start_request(
    const runtime_state::RuntimeView& view, std::uint64_t intent_revision,
    const std::optional<runtime_state::ProgramPolicyTarget>& checked_policy_target);

// What a connect that succeeded started: the active node as the kernel's
// configuration took it (none when the runtime view held no active node).
struct ConnectedRuntime {
    std::optional<runtime_state::ProxyNode> node;
};

// Runs the connect for `state` (its intent revision is the target R), which it
// fills stage by stage and writes twice. See the top of this file.
Result<ConnectedRuntime> run_runtime_connect(kernel_process::KernelProcessState& kernel,
                                             runtime_state::PersistedRuntimeState& state,
                                             const ConnectRequest& request,
                                             const ConnectOps& ops = real_connect_ops());

}  // namespace pyrrox::runtime_connect
