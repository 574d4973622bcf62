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

}  // namespace

PassDecision decide_runtime_host_pass(const RuntimeHostLoopState& loop,
                                      const runtime_state::PersistedRuntimeState& state,
                                      const runtime_state::ProxyHealth& health, bool listener_failure_confirmed) {
    auto start = [&](RuntimeAttemptStart kind) {
        return PassDecision{PassAction::Start, kind, transient_cleanup_for(kind, loop, state, health)};
    };
    if (!loop.connected && !loop.applied_node) {
        return start(state.runtime_status == RuntimeStatus::Error ? RuntimeAttemptStart::ErrorRecovery
                                                                  : RuntimeAttemptStart::Connect);
    }
    if (!loop.connected || state.intent_revision != loop.applied_intent_revision) {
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
