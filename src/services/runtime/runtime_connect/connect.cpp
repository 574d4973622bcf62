#include "services/runtime/runtime_connect/connect.h"

#include <chrono>

#include "foundation/json/enumeration.h"
#include "foundation/perf/capture.h"
#include "services/network/base_network/capture.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/runtime/runtime_connect/active_node.h"
#include "services/runtime/runtime_connect/connect_support.h"
#include "services/runtime/runtime_connect/host_runtime_view.h"
#include "services/runtime/runtime_host/error_cleanup.h"
#include "services/runtime/runtime_host/kernel_stop.h"
#include "services/runtime/runtime_host/node_connect_dns.h"
#include "services/runtime/runtime_host/routing_rules_apply.h"
#include "services/runtime/runtime_host_records/connect_evidence.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "vocabulary/saturating.h"

namespace pyrrox::runtime_connect {
namespace {

using perf::EventOutcome;
using runtime_host_records::record_operation_stage;
using runtime_state::BaseNetworkSnapshot;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyType;
namespace trace = runtime_state_store;

// The value form of a record, null in the (never expected) case it has none.
template <class R>
json::Value record_value(const R& record) {
    auto value = record.to_value();
    return value ? std::move(value).value() : json::Value(nullptr);
}

std::string ip_strategy_text(runtime_state::IpStrategy strategy) { return std::string(json::enum_name(strategy)); }

json::Value snapshot_trace_details(const BaseNetworkSnapshot& s) {
    json::Value details = json::Value::object();
    details["dnsServers"] = s.dns_servers;
    details["interfaceAlias"] = s.interface_alias;
    details["interfaceIndex"] = s.interface_index;
    details["ipv6Checked"] = s.ipv6_checked;
    details["ipv6InterfaceIndex"] = json::or_null(s.ipv6_interface_index);
    details["ipv6NextHop"] = json::or_null(s.ipv6_next_hop);
    details["localIpv4"] = s.local_ipv4;
    details["nextHop"] = s.next_hop;
    return details;
}

// After a moved revision or a failed system proxy: the kernel stopped and the
// user's proxy given back, whatever either says.
void roll_back(kernel_process::KernelProcessState& kernel, const ConnectOps& ops) {
    (void)ops.stop_kernel(kernel);
    (void)ops.restore_system_proxy();
}

// Steps 14 and 17: the persisted intent still at R, else the kernel stopped,
// the proxy restored and the flow cancelled.
Result<void> check_intent_unchanged(kernel_process::KernelProcessState& kernel, std::uint64_t revision,
                                    const ConnectOps& ops) {
    auto changed = ops.intent_revision_changed(revision);
    if (!changed) return changed.failure();
    if (changed.value()) {
        roll_back(kernel, ops);
        return runtime_publication::runtime_intent_changed();
    }
    return success();
}

}  // namespace

const ConnectOps& real_connect_ops() {
    static const ConnectOps ops{
        .acquire_coordinator = acquire_coordinator,
        .verify_active_node = [](const PersistedRuntimeState& state) { return verify_active_node(state); },
        .prepare_baseline = [](kernel_process::KernelProcessState& kernel,
                               const BaselineRequest& request) { return prepare_current_baseline(kernel, request); },
        .capture_base_network = [](bool check_ipv6) { return base_network::capture_base_network_snapshot(check_ipv6); },
        .plan_node_connect_dns =
            [](PersistedRuntimeState& state, const runtime_state::ProxyNode& node,
               const std::optional<BaseNetworkSnapshot>& base, runtime_state::IpStrategy strategy,
               const std::optional<std::string>& cleanup_at, bool captured) {
                return runtime_host::plan_node_connect_dns(state, node, base, strategy,
                                                           runtime_host::DnsPlanContext::Startup, cleanup_at, captured);
            },
        .apply_routing_rules =
            [](PersistedRuntimeState& state, const std::optional<platform::Path>& dir) {
                return runtime_host::apply_routing_rules_to_runtime_state(state, dir);
            },
        .build_runtime_view = [](const PersistedRuntimeState& state) { return build_active_node_runtime_view(state); },
        .suppress_network_observation =
            [](std::string_view reason) { ipv6_egress::suppress_ipv6_egress_observation(reason); },
        .clear_wfp_policy_with_leases = [] { return kill_switch_cleanup::clear_wfp_policy_with_leases(); },
        .clear_kill_switch = [] { return kill_switch_cleanup::clear_kill_switch(); },
        .start_kernel =
            [](kernel_process::KernelProcessState& kernel, const kernel_launch::KernelStartRequest& request,
               const std::optional<platform::Path>& dir,
               std::uint64_t revision) { return kernel_launch::start_kernel(kernel, request, dir, revision); },
        .apply_system_proxy = system_proxy::apply_system_proxy,
        .restore_system_proxy = system_proxy::restore_system_proxy,
        .intent_revision_changed = system_proxy::intent_revision_changed,
        .stop_kernel =
            [](kernel_process::KernelProcessState& kernel) { return runtime_host::stop_kernel_process(kernel); },
        .verify_launch_evidence = runtime_host_records::verify_program_rules_launch_evidence,
        .write_state =
            [](const PersistedRuntimeState& state) { return runtime_publication::write_runtime_state_checked(state); },
        .collect_validation_evidence =
            [] { return Result<json::Value>(manual_diagnostics::collect_validation_evidence()); },
        .start_traffic_statistics = [] { traffic_stats::start_traffic_sampling(); },
        .clock = &system_clock(),
        .operation = {},
    };
    return ops;
}

kernel_launch::KernelStartRequest kernel_start_request(
    const runtime_state::RuntimeView& view, std::uint64_t intent_revision,
    const std::optional<runtime_state::ProgramPolicyTarget>& checked_policy_target) {
    kernel_launch::KernelStartRequest request;
    request.permit_revision = intent_revision;
    request.proxy_type = view.proxy_type;
    request.proxy_mode = view.proxy_mode;
    request.kill_switch_enabled = view.kill_switch_enabled;
    request.effective_ip_strategy = view.effective_ip_strategy;
    request.active_node_id = view.active_node_id;
    request.nodes = view.nodes;
    request.routing_rules = view.routing_rule_bundle;
    request.control_plane_direct_domains = view.routing_rule_state.control_plane_direct_domains;
    request.protection_plan = view.protection_plan;
    request.node_domain = view.node_connect_state.domain;
    request.pinned_endpoint_ip = view.node_connect_state.pinned_endpoint_ip;
    request.base_network = view.base_network;
    request.program_policy_target = checked_policy_target;
    return request;
}

Result<ConnectedRuntime> run_runtime_connect(kernel_process::KernelProcessState& kernel, PersistedRuntimeState& state,
                                             const ConnectRequest& request, const ConnectOps& ops) {
    const Clock& clock = *ops.clock;
    const std::uint64_t revision = state.intent_revision;
    const bool tun = state.proxy_type == ProxyType::Tun;

    // 1. Everything from here on holds the coordinator; its release and the
    // abandoned operation's "cleanup-after-error" are the common exit.
    const auto flow_started = clock.steady_now();
    auto lock = ops.acquire_coordinator();
    if (!lock) return lock.failure();
    const std::uint64_t resource_wait_ms = elapsed_ms(clock, flow_started);

    // 2
    std::unique_ptr<runtime_host_records::RuntimeOperation> operation;
    {
        auto begun = runtime_host_records::begin_runtime_operation(
            trace::runtime_attempt_operation_kind(request.attempt), runtime_host_records::kConnectCategory, revision,
            runtime_host_records::build_settings_operation_metadata(state), ops.operation);
        if (begun) operation = std::move(begun).value();
    }
    const runtime_host_records::RuntimeOperation* op = operation.get();

    // 3-4
    auto verified_node = ops.verify_active_node(state);
    if (!verified_node) return verified_node.failure();
    const runtime_state::ProxyNode node = std::move(verified_node).value();
    if (auto endpoint = vless::parse_node_endpoint(node); !endpoint) return endpoint.failure();

    // 5
    BaselineRequest baseline_request{.resource_dir = request.resource_dir, .state = state, .node = node};
    baseline_request.transient_cleanup_allowed = request.transient_cleanup_allowed;
    baseline_request.attempt = request.attempt;
    baseline_request.resource_wait_ms = resource_wait_ms;
    baseline_request.operation = op;
    auto prepared = ops.prepare_baseline(kernel, baseline_request);
    if (!prepared) return prepared.failure();
    const PreparedBaseline baseline = std::move(prepared).value();

    runtime_state::StartupTiming timing;
    timing.baseline_check_ms = resource_wait_ms;
    add_saturating(timing.baseline_check_ms, baseline.verification.baseline_check_ms);
    timing.pre_dns_cleanup_ms = baseline.verification.pre_dns_cleanup_ms;

    // 6. A proxy connection goes on without a base network (the limited path).
    const auto base_started = clock.steady_now();
    const bool check_ipv6 = node.ip_strategy != runtime_state::IpStrategy::Ipv4 ||
                            (tun && state.proxy_mode == runtime_state::ProxyMode::Global);
    std::optional<BaseNetworkSnapshot> snapshot;
    if (auto captured = ops.capture_base_network(check_ipv6); captured) {
        snapshot = std::move(captured).value();
        const BaseNetworkSnapshot& s = *snapshot;
        json::Value noted = snapshot_trace_details(s);
        noted["capturedAt"] = s.captured_at;
        noted["networkSignature"] = json::or_null(s.network_signature);
        manual_diagnostics::emit_manual_diagnostic_event(
            "nodeConnectDns.baseNetwork.afterCleanup",
            "Base network snapshot captured after node-connect DNS pre-cleanup", noted, false);
        record_operation_stage(op, "base-network", EventOutcome::Success);
        (void)trace::record_runtime_attempt("base-network", "ok",
                                            "captured base network snapshot after pre-dns cleanup",
                                            snapshot_trace_details(s), clock);
    } else if (tun) {
        return captured.failure();
    } else {
        json::Value noted = json::Value::object();
        noted["error"] = captured.error();
        noted["networkConfigurationOwner"] = "sing-box";
        noted["observability"] = "limited";
        noted["startupBlocked"] = false;
        manual_diagnostics::emit_manual_diagnostic_event(
            "nodeConnectDns.baseNetwork.limited",
            "Ordinary proxy startup continues without a client network observation", noted, false);
        record_operation_stage(op, "base-network", EventOutcome::Limited);
        json::Value details = json::Value::object();
        details["networkConfigurationOwner"] = "sing-box";
        details["observability"] = "limited";
        details["snapshot"] = nullptr;
        details["startupBlocked"] = false;
        (void)trace::record_runtime_attempt("base-network", "limited",
                                            "ordinary proxy startup continues; client network snapshot is unavailable",
                                            details, clock);
    }
    timing.base_network_ms = elapsed_ms(clock, base_started);
    state.base_network = snapshot;
    state.session_baseline = snapshot;
    state.requested_ip_strategy = node.ip_strategy;
    state.effective_ip_strategy = node.ip_strategy;
    state.ip_strategy_fallback_reason.reset();
    state.ipv6_egress_state = runtime_state::Ipv6EgressState{};
    if (snapshot) state.ipv6_egress_state.network_signature = runtime_state::compute_network_signature(*snapshot);

    // 7
    {
        json::Value details = json::Value::object();
        details["effectiveIpStrategy"] = ip_strategy_text(state.effective_ip_strategy);
        details["fallbackReason"] = json::or_null(state.ip_strategy_fallback_reason);
        details["ipv6EgressState"] = record_value(state.ipv6_egress_state);
        details["requestedIpStrategy"] = ip_strategy_text(state.requested_ip_strategy);
        (void)trace::record_runtime_attempt("ip-strategy", "ok", "resolved effective ip strategy", details, clock);
    }

    // 8
    const auto dns_started = clock.steady_now();
    if (auto planned = ops.plan_node_connect_dns(state, node, snapshot, node.ip_strategy, baseline.cleanup_finished_at,
                                                 snapshot.has_value());
        !planned) {
        return planned.failure();
    }
    record_operation_stage(op, "dns-plan", EventOutcome::Success);
    {
        json::Value details = json::Value::object();
        details["dnsState"] = record_value(state.dns_state);
        details["nodeConnectState"] = record_value(state.node_connect_state);
        details["protectionPlan"] = record_value(state.protection_plan);
        details["runtimeDnsPolicy"] =
            state.runtime_dns_policy ? record_value(*state.runtime_dns_policy) : json::Value(nullptr);
        (void)trace::record_runtime_attempt("dns-plan", "ok", "built runtime dns plan", details, clock);
    }
    timing.dns_plan_ms = elapsed_ms(clock, dns_started);

    // 9
    const auto rules_started = clock.steady_now();
    if (auto applied = ops.apply_routing_rules(state, request.resource_dir); !applied) return applied.failure();
    record_operation_stage(op, "routing-rules", EventOutcome::Success);
    {
        json::Value details = json::Value::object();
        details["routingRuleState"] = record_value(state.routing_rule_state);
        (void)trace::record_runtime_attempt("routing-rules", "ok", "compiled routing rule state", details, clock);
    }
    timing.routing_rules_ms = elapsed_ms(clock, rules_started);

    // 10
    auto built_view = ops.build_runtime_view(state);
    if (!built_view) return built_view.failure();
    const runtime_state::RuntimeView view = std::move(built_view).value();
    // The node the kernel's configuration is built from: the view's, which a
    // refresh of the node list during this connect may have made newer than
    // the one the stages above checked.
    ConnectedRuntime connected;
    for (const auto& candidate : view.nodes) {
        if (view.active_node_id && candidate.id == *view.active_node_id) connected.node = candidate;
    }

    // 11. Filters of an earlier connection never outlive it.
    ops.suppress_network_observation("clear_kill_switch_start");
    auto cleared = state.kill_switch_enabled || state.enforcement_state.wfp_enabled ? ops.clear_wfp_policy_with_leases()
                                                                                    : ops.clear_kill_switch();
    if (!cleared) return cleared.failure();
    {
        json::Value details = json::Value::object();
        details["effective"] = false;
        details["killSwitchEnabled"] = view.kill_switch_enabled;
        details["proxyMode"] = runtime_host_records::proxy_mode_value(view.proxy_mode);
        details["proxyType"] = runtime_host_records::proxy_type_value(view.proxy_type);
        (void)trace::record_runtime_attempt("kill-switch", "ok", "cleared stale managed kill switch", details, clock);
    }

    // 12
    // The launch takes the policy target the boundary check of step 3 passed,
    // not the one the intent file holds by then.
    auto started = ops.start_kernel(kernel, kernel_start_request(view, revision, state.program_policy_target),
                                    request.resource_dir, revision);
    if (!started) return started.failure();
    const kernel_launch::KernelStartResult launched = std::move(started).value();
    const bool ipv6_route_applied = launched.ipv6_route_applied;
    const std::optional<std::string> ipv6_route_failure_reason =
        ipv6_route_applied ? std::nullopt : launched.startup_timing.ipv6_route_failure_reason;
    timing.prelaunch_cleanup_ms = launched.startup_timing.prelaunch_cleanup_ms;
    timing.kernel_spawn_ms = launched.startup_timing.kernel_spawn_ms;
    timing.config_check_ms = launched.startup_timing.config_check_ms;
    timing.stdio_prepare_ms = launched.startup_timing.stdio_prepare_ms;
    timing.ports_ready_ms = launched.startup_timing.ports_ready_ms;
    timing.tun_ready_ms = launched.startup_timing.tun_ready_ms;
    timing.route_sync_ms = launched.startup_timing.route_sync_ms;
    timing.ipv6_route_failure_reason.reset();
    timing.total_connect_ms = elapsed_ms(clock, flow_started);
    for (std::string_view stage : {"kernel-spawn", "ports-ready", "tun-ready", "route-sync"}) {
        record_operation_stage(op, stage, EventOutcome::Success);
    }

    // 13
    if (tun) {
        record_operation_stage(op, "system-proxy-apply", EventOutcome::Success);
        json::Value details = json::Value::object();
        details["proxyType"] = "tun";
        (void)trace::record_runtime_attempt("system-proxy", "skipped", "system proxy apply skipped for TUN runtime",
                                            details, clock);
    } else if (auto proxy = ops.apply_system_proxy(revision); proxy) {
        record_operation_stage(op, "system-proxy-apply", EventOutcome::Success);
        const auto& applied = proxy.value();
        json::Value details = json::Value::object();
        details["after"] = system_proxy::describe_system_proxy_state(applied.after);
        details["before"] = system_proxy::describe_system_proxy_state(applied.before);
        details["intentRevision"] = applied.intent_revision;
        details["ownerIdPresent"] = !applied.owner_id.empty();
        (void)trace::record_runtime_attempt(
            "system-proxy", "ok", "applied managed WinInet proxy after sing-box listener became ready", details, clock);
    } else {
        record_operation_stage(op, "system-proxy-apply", EventOutcome::Error);
        json::Value details = json::Value::object();
        details["error"] = proxy.error();
        (void)trace::record_runtime_attempt("system-proxy", "error", "failed to apply managed WinInet proxy", details,
                                            clock);
        roll_back(kernel, ops);
        return fail(std::string(kSystemProxyApplyFailed) + proxy.error());
    }

    // 14
    if (auto unchanged = check_intent_unchanged(kernel, revision, ops); !unchanged) return unchanged.failure();

    // 15
    state.startup_timing = timing;
    runtime_host_records::build_runtime_status_snapshot(kernel, state, timing, ipv6_route_applied,
                                                        ipv6_route_failure_reason);
    runtime_host::mark_runtime_connected(state, ipv6_route_applied, ipv6_route_failure_reason,
                                         std::string(tun ? kTunTransportReady : kProxyTransportReady), clock);
    if (auto receipt = ops.verify_launch_evidence(state); receipt) {
        state.program_policy_receipt = std::move(receipt).value();
        state.program_policy_observation_error.reset();
    } else {
        state.program_policy_observation_error = receipt.error();
    }

    // 16-17: the connected state is on disk before the second check, which can
    // still take the kernel down; the next pass of the main loop corrects it.
    if (auto written = ops.write_state(state); !written) return written.failure();
    record_operation_stage(op, "snapshot-persist-connected", EventOutcome::Success);
    if (auto unchanged = check_intent_unchanged(kernel, revision, ops); !unchanged) return unchanged.failure();

    // 18
    state.startup_timing->total_connect_ms = elapsed_ms(clock, flow_started);
    if (auto written = ops.write_state(state); !written) return written.failure();
    const std::uint64_t final_ms = elapsed_ms(clock, flow_started);
    record_operation_stage(op, "snapshot-persist-final", EventOutcome::Success);

    // 19-20
    runtime_host_records::record_post_connected_probe_skip(state);
    if (manual_diagnostics::is_manual_diagnostics_active()) {
        if (auto identity = ops.collect_validation_evidence(); identity) {
            json::Value details = json::Value::object();
            details["configSha256"] = json::or_null(runtime_host_records::read_sing_box_config());
            details["durationScope"] =
                "runtime-host resource wait, cleanup and baseline verification through final persisted state; "
                "excludes prior GUI/UAC time and target request latency";
            details["elapsedThroughFinalPersistMs"] = final_ms;
            details["identity"] = std::move(identity).value();
            details["startupTiming"] = record_value(*state.startup_timing);
            manual_diagnostics::emit_manual_diagnostic_event(
                "validation.runtime.ready", "Applied runtime identity after final state persistence", details, false);
        }
    }

    // 21
    if (operation) runtime_host_records::complete_runtime_operation(*operation);
    ops.start_traffic_statistics();
    return connected;
}

}  // namespace pyrrox::runtime_connect
