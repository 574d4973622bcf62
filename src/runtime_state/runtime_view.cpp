#include "runtime_state/runtime_view.h"

namespace pyrrox::runtime_state {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<DeviceInfo>& DeviceInfo::schema() {
    using S = DeviceInfo;
    static const auto& s = *new json::RecordSchema<S>("DeviceInfo", {
        field<&S::version, kind::Text>("version", Absence::Required),
        field<&S::platform, kind::Text>("platform", Absence::Required),
        field<&S::device_id, kind::Text>("deviceId", Absence::Required),
        field<&S::live_chat_url, kind::Text>("liveChatUrl", Absence::Required),
    });
    return s;
}

const json::RecordSchema<SwitchState>& SwitchState::schema() {
    using S = SwitchState;
    static const auto& s = *new json::RecordSchema<S>("SwitchState", {
        field<&S::phase, kind::Enum<SwitchPhase>>("phase", Absence::Required),
        field<&S::pending_node_id, kind::OptText>("pendingNodeId", Absence::Absent),
        field<&S::attempts, kind::U32>("attempts", Absence::Required),
        field<&S::max_attempts, kind::U32>("maxAttempts", Absence::Required),
        field<&S::last_successful_node_id, kind::OptText>("lastSuccessfulNodeId", Absence::Absent),
        field<&S::message, kind::OptText>("message", Absence::Absent),
        field<&S::last_error, kind::OptText>("lastError", Absence::Absent),
        field<&S::updated_at, kind::Text>("updatedAt", Absence::Required),
    });
    return s;
}

const json::RecordSchema<ProxyHealth>& ProxyHealth::schema() {
    using S = ProxyHealth;
    static const auto& s = *new json::RecordSchema<S>("ProxyHealth", {
        field<&S::socks_port, kind::U16>("socksPort", Absence::Required),
        field<&S::http_port, kind::U16>("httpPort", Absence::Required),
        field<&S::process_running, kind::Bool>("processRunning", Absence::Required),
        field<&S::ports_ready, kind::Bool>("portsReady", Absence::Required),
        field<&S::last_check_at, kind::Text>("lastCheckAt", Absence::Required),
    });
    return s;
}

const json::RecordSchema<RuntimeView>& RuntimeView::schema() {
    using S = RuntimeView;
    constexpr Absence R = Absence::Required;
    constexpr Absence A = Absence::Absent;
    static const auto& s = *new json::RecordSchema<S>("RuntimeView", {
        field<&S::device_info, kind::Record<DeviceInfo>>("deviceInfo", R),
        field<&S::proxy_status, kind::Text>("proxyStatus", R),
        field<&S::runtime_status, kind::Enum<RuntimeStatus>>("runtimeStatus", R),
        field<&S::runtime_ui_phase, kind::Enum<RuntimeUiPhase>>("runtimeUiPhase", R),
        field<&S::proxy_type, kind::Enum<ProxyType>>("proxyType", R),
        field<&S::proxy_mode, kind::Enum<ProxyMode>>("proxyMode", R),
        field<&S::kill_switch_enabled, kind::Bool>("killSwitchEnabled", R),
        field<&S::session_active, kind::Bool>("sessionActive", R),
        field<&S::active_node_id, kind::OptText>("activeNodeId", A),
        field<&S::intent_revision, kind::U64>("intentRevision", R),
        field<&S::applied_intent_revision, kind::U64>("appliedIntentRevision", R),
        field<&S::nodes, kind::List<kind::Record<ProxyNode>>>("nodes", R),
        field<&S::switch_state, kind::Record<SwitchState>>("switchState", R),
        field<&S::proxy_health, kind::Record<ProxyHealth>>("proxyHealth", R),
        field<&S::probe_result, kind::Record<ProbeResult>>("probeResult", R),
        field<&S::started_at, kind::OptText>("startedAt", A),
        field<&S::connection_started_at, kind::OptText>("connectionStartedAt", A),
        field<&S::startup_timing, kind::Optional<kind::Record<StartupTiming>>>("startupTiming", A),
        field<&S::runtime_attempt_trace, kind::Record<RuntimeAttemptTrace>>("runtimeAttemptTrace", R),
        field<&S::failure_reason, kind::OptText>("failureReason", A),
        field<&S::base_network, kind::Optional<kind::Record<BaseNetworkSnapshot>>>("baseNetwork", A),
        field<&S::session_baseline, kind::Optional<kind::Record<BaseNetworkSnapshot>>>("sessionBaseline", A),
        field<&S::ipv6_egress_state, kind::Record<Ipv6EgressState>>("ipv6EgressState", R),
        field<&S::requested_ip_strategy, kind::Enum<IpStrategy>>("requestedIpStrategy", R),
        field<&S::effective_ip_strategy, kind::Enum<IpStrategy>>("effectiveIpStrategy", R),
        field<&S::ip_strategy_fallback_reason, kind::OptText>("ipStrategyFallbackReason", A),
        field<&S::dns_state, kind::Record<DnsState>>("dnsState", R),
        field<&S::node_connect_state, kind::Record<NodeConnectState>>("nodeConnectState", R),
        field<&S::protection_plan, kind::Record<ProtectionPlan>>("protectionPlan", R),
        field<&S::enforcement_state, kind::Record<EnforcementState>>("enforcementState", R),
        field<&S::core_dial_state, kind::Optional<kind::Record<CoreDialObservation>>>("coreDialState", A),
        field<&S::routing_rule_bundle, kind::Record<RoutingRuleBundle>>("routingRuleBundle", R),
        field<&S::routing_rule_state, kind::Record<RoutingRuleState>>("routingRuleState", R),
        field<&S::last_transition_at, kind::OptText>("lastTransitionAt", A),
        field<&S::last_transition_reason, kind::OptText>("lastTransitionReason", A),
        field<&S::network_change_reason, kind::OptText>("networkChangeReason", A),
    });
    return s;
}

std::string proxy_status_for(RuntimeStatus status) {
    switch (status) {
        case RuntimeStatus::Off:
        case RuntimeStatus::Disconnecting:
        case RuntimeStatus::Error:
            return "off";
        default:
            return "on";
    }
}

RuntimeUiPhase runtime_ui_phase_for(RuntimeStatus status, bool session_active, bool network_change) {
    switch (status) {
        case RuntimeStatus::Off: return RuntimeUiPhase::Off;
        case RuntimeStatus::Connected:
        case RuntimeStatus::Degraded:
            if (session_active) return RuntimeUiPhase::Connected;
            [[fallthrough]];
        case RuntimeStatus::Preparing:
        case RuntimeStatus::Connecting:
        case RuntimeStatus::Stabilizing:
            return network_change ? RuntimeUiPhase::Reconnecting : RuntimeUiPhase::Connecting;
        case RuntimeStatus::Switching: return RuntimeUiPhase::Switching;
        case RuntimeStatus::Disconnecting: return RuntimeUiPhase::Stopping;
        case RuntimeStatus::Error: return RuntimeUiPhase::Error;
    }
    return RuntimeUiPhase::Off;
}

void update_switch_state(SwitchState& s, RuntimeUiPhase phase, const std::optional<std::string>& active_node_id,
                         bool network_change, const std::optional<std::string>& failure_reason, const std::string& now) {
    s.pending_node_id.reset();
    s.message.reset();
    s.last_error.reset();
    switch (phase) {
        case RuntimeUiPhase::Off:
            s.phase = SwitchPhase::Idle;
            break;
        case RuntimeUiPhase::Connecting:
        case RuntimeUiPhase::Reconnecting:
            s.phase = SwitchPhase::Switching;
            s.pending_node_id = active_node_id;
            s.message = network_change ? "runtime.phase.reconnecting" : "runtime.phase.connecting";
            break;
        case RuntimeUiPhase::Switching:
            s.phase = SwitchPhase::Switching;
            s.pending_node_id = active_node_id;
            s.message = "runtime.phase.switching";
            break;
        case RuntimeUiPhase::Stopping:
            s.phase = SwitchPhase::Switching;
            s.pending_node_id = active_node_id;
            s.message = "runtime.phase.stopping";
            break;
        case RuntimeUiPhase::Connected:
            s.phase = SwitchPhase::Succeeded;
            s.message = "runtime.phase.connected";
            s.last_successful_node_id = active_node_id;
            break;
        case RuntimeUiPhase::Error:
            s.phase = SwitchPhase::Failed;
            s.message = "runtime.phase.error";
            s.last_error = failure_reason;
            break;
    }
    s.updated_at = now;
}

void derive_view_members(RuntimeView& view, const std::string& now) {
    bool network_change = view.network_change_reason.has_value();
    view.proxy_status = proxy_status_for(view.runtime_status);
    view.runtime_ui_phase = runtime_ui_phase_for(view.runtime_status, view.session_active, network_change);
    view.kill_switch_enabled = false;
    update_switch_state(view.switch_state, view.runtime_ui_phase, view.active_node_id, network_change,
                        view.failure_reason, now);
}

void merge_active_node(std::vector<ProxyNode>& nodes, const ProxyNode& active) {
    for (auto& node : nodes) {
        if (node.id == active.id) {
            node = active;
            return;
        }
    }
    nodes.push_back(active);
}

Result<std::string> build_runtime_state_payload(const RuntimeView& view) { return view.serialize(); }

RuntimeView redact_runtime_view(const RuntimeView& view) {
    RuntimeView copy = view;
    for (ProxyNode& node : copy.nodes) {
        ProxyNode kept;
        kept.id = std::move(node.id);
        kept.name = std::move(node.name);
        kept.icon = std::move(node.icon);
        kept.allows = std::move(node.allows);
        kept.delay = node.delay;
        kept.valid = node.valid;
        kept.invalid_reason = std::move(node.invalid_reason);
        kept.ip_strategy = node.ip_strategy;
        node = std::move(kept);
    }
    return copy;
}

}  // namespace pyrrox::runtime_state
