#include "services/runtime/runtime_host_loop/decision.h"

namespace pyrrox::runtime_host_loop {

using runtime_state::RuntimeStatus;

namespace {

bool transient_cleanup_for(RuntimeAttemptStart kind, const RuntimeHostLoopState& loop,
                           const runtime_state::PersistedRuntimeState& state,
                           const runtime_state::ProxyHealth& health) {
    const bool intent_start = kind == RuntimeAttemptStart::Connect || kind == RuntimeAttemptStart::IntentChange ||
                              kind == RuntimeAttemptStart::NodeSwitch;
    if (!intent_start) return false;
    // A pending reconnect or an error state needs the full recovery run.
    if (state.network_change_reason || state.runtime_status == RuntimeStatus::Error) return false;
    // Before this loop started anything, the startup recovery of this process is the proof;
    // afterwards only a healthy kernel leaves nothing for a full run to find.
    if (!loop.started) return true;
    return health.process_running && health.ports_ready;
}

// The running connection is the one `state` asks for: only the revision moved.
bool asks_for_running_connection(const RuntimeHostLoopState& loop, const runtime_state::PersistedRuntimeState& state,
                                 const std::optional<std::vector<std::string>>& wanted_domains,
                                 const std::optional<std::string>& wanted_node_content) {
    if (!loop.connected || !loop.applied_connection || !wanted_domains) return false;
    // A node whose content cannot be told, then or now, is never the same.
    if (!wanted_node_content || !loop.applied_connection->node_content) return false;
    if (state.active_node_id != loop.applied_node) return false;
    if (state.network_change_reason || state.runtime_status == RuntimeStatus::Error) return false;
    return connection_asked_for(state, *wanted_domains, wanted_node_content) == *loop.applied_connection;
}

}  // namespace

AppliedConnection connection_asked_for(const runtime_state::PersistedRuntimeState& state,
                                       std::vector<std::string> domains, std::optional<std::string> node_content) {
    AppliedConnection connection;
    connection.proxy_type = state.proxy_type;
    connection.proxy_mode = state.proxy_mode;
    connection.kill_switch_enabled = state.kill_switch_enabled;
    connection.program_policy_target = state.program_policy_target;
    connection.requested_ip_strategy = state.requested_ip_strategy;
    connection.control_plane_direct_domains = std::move(domains);
    connection.node_content = std::move(node_content);
    return connection;
}

PassDecision decide_runtime_host_pass(const RuntimeHostLoopState& loop,
                                      const runtime_state::PersistedRuntimeState& state,
                                      const runtime_state::ProxyHealth& health, bool listener_failure_confirmed,
                                      const std::optional<std::vector<std::string>>& wanted_domains,
                                      const std::optional<std::string>& wanted_node_content) {
    auto start = [&](RuntimeAttemptStart kind) {
        return PassDecision{PassAction::Start, kind, transient_cleanup_for(kind, loop, state, health)};
    };
    if (!loop.connected && !loop.applied_node) {
        return start(state.runtime_status == RuntimeStatus::Error ? RuntimeAttemptStart::ErrorRecovery
                                                                  : RuntimeAttemptStart::Connect);
    }
    const bool new_revision = state.intent_revision != loop.applied_intent_revision;
    if (new_revision && asks_for_running_connection(loop, state, wanted_domains, wanted_node_content)) {
        return PassDecision{PassAction::TakeIntent, RuntimeAttemptStart::Connect, false};
    }
    if (!loop.connected || new_revision) {
        // Present against absent counts as another node.
        const bool node_switch = loop.started && state.active_node_id != loop.applied_node;
        return start(node_switch ? RuntimeAttemptStart::NodeSwitch : RuntimeAttemptStart::IntentChange);
    }
    if (state.network_change_reason) return start(RuntimeAttemptStart::NetworkChange);
    if (state.runtime_status == RuntimeStatus::Error) return start(RuntimeAttemptStart::ErrorRecovery);
    if (!health.process_running) return start(RuntimeAttemptStart::KernelProcessRecovery);
    if (!health.ports_ready && listener_failure_confirmed) return start(RuntimeAttemptStart::ListenerRecovery);
    if (state.runtime_status == RuntimeStatus::Stabilizing && state.session_active) {
        return PassDecision{PassAction::LegacyStabilizingRecovery, RuntimeAttemptStart::Connect, false};
    }
    return PassDecision{PassAction::Steady, RuntimeAttemptStart::Connect, false};
}

}  // namespace pyrrox::runtime_host_loop
