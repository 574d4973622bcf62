/*
 * Fills the GUI's runtime view from a loaded state, or from the known state where one stands over
 * it, and derives the UI phase and proxy status from the chosen one. The switch state is a
 * separate later step, because it is computed from the phase, node and failure fields that the
 * merge leaves in the view.
 */
#include "services/state/runtime_state_store/runtime_view_merge.h"

#include "foundation/timestamp.h"
#include "services/state/runtime_state_store/known_state.h"

namespace pyrrox::runtime_state_store {

using namespace runtime_state;

// The lookup takes the known state's mutex inside the shared state's mutex that the caller holds,
// and it may drop an outdated known state.
void merge_persisted_runtime_state(RuntimeView& view, const PersistedRuntimeState& loaded,
                                   const std::optional<ProxyNode>& active_node) {
    // Where the file lags what this process knows (a write the disk refused),
    // the view shows what is true.
    const std::optional<PersistedRuntimeState> known = known_runtime_state_over(loaded);
    // A reference, so the large state is not copied again; `known` must stay alive until the last
    // field is read.
    const PersistedRuntimeState& s = known ? *known : loaded;
    view.proxy_type = s.proxy_type;
    view.proxy_mode = s.proxy_mode;
    view.kill_switch_enabled = false;
    view.runtime_ui_phase = runtime_ui_phase_for(s.runtime_status, s.session_active, s.network_change_reason.has_value());
    view.session_active = s.session_active;
    view.active_node_id = s.active_node_id;
    view.runtime_status = s.runtime_status;
    view.started_at = s.started_at;
    view.connection_started_at = s.connection_started_at;
    view.startup_timing = s.startup_timing;
    view.failure_reason = s.failure_reason;
    view.probe_result = s.probe_result;
    view.base_network = s.base_network;
    view.session_baseline = s.session_baseline;
    view.ipv6_egress_state = s.ipv6_egress_state;
    view.requested_ip_strategy = s.requested_ip_strategy;
    view.effective_ip_strategy = s.effective_ip_strategy;
    view.ip_strategy_fallback_reason = s.ip_strategy_fallback_reason;
    view.dns_state = s.dns_state;
    view.node_connect_state = s.node_connect_state;
    view.protection_plan = s.protection_plan;
    view.enforcement_state = s.enforcement_state;
    view.core_dial_state = s.core_dial_state;
    view.routing_rule_bundle = s.routing_rule_bundle;
    view.routing_rule_state = s.routing_rule_state;
    view.last_transition_at = s.last_transition_at;
    view.last_transition_reason = s.last_transition_reason;
    view.network_change_reason = s.network_change_reason;
    view.proxy_status = proxy_status_for(s.runtime_status);
    // Both revisions come from the same chosen state, so an intent that is newer than the applied
    // one stays visible as a difference.
    view.intent_revision = s.intent_revision;
    view.applied_intent_revision = s.applied_intent_revision;
    // Without an active node the list stays as it was.
    if (active_node) merge_active_node(view.nodes, *active_node);
}

void apply_runtime_ui_phase(RuntimeView& view) {
    // Reads only the view, so calling it before the merge would work from the previous phase.
    update_switch_state(view.switch_state, view.runtime_ui_phase, view.active_node_id,
                        view.network_change_reason.has_value(), view.failure_reason, timestamp::utc_now_text());
}

RuntimeView copy_runtime_view(const RuntimeView& view) { return view; }

}  // namespace pyrrox::runtime_state_store
