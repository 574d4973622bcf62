// The loaded state carried into the runtime view: the UI phase, the switch
// state that follows it, and the active node in the node list.
#include "services/state/runtime_state_store/runtime_view_merge.h"

#include <gtest/gtest.h>

namespace pyrrox::runtime_state_store {
namespace {

using namespace runtime_state;

// Sets the id and name and leaves every other field at its default. The merge tests use the id to
// match entries and the name to see which entry they ended up with.
ProxyNode node(const std::string& id, const std::string& name) {
    ProxyNode n;
    n.id = id;
    n.name = name;
    return n;
}

// The first four fields are written into the persisted state, and the rest are what the view must
// hold afterwards. Rows are built by position, so a field added or moved here has to be moved in
// the table too.
struct PhaseCase {
    RuntimeStatus status;
    bool session_active;
    // Tells a first connection from a lost one: Connected without a session is Reconnecting when
    // this holds "gateway" and Connecting when it is empty. A Degraded state with a live session
    // stays Connected even with the reason set.
    std::optional<std::string> network_change;
    std::optional<std::string> failure;
    RuntimeUiPhase ui_phase;
    SwitchPhase switch_phase;
    bool pending;         // pendingNodeId is the active node
    bool last_successful; // lastSuccessfulNodeId set to the active node (else kept)
    // Compared as an optional, so the Off row requires that there is no message at all; an empty
    // string would fail.
    std::optional<std::string> message;
    // Does not simply mirror the switch phase: Disconnecting is still SwitchPhase::Switching, yet
    // its proxy status is already "off".
    const char* proxy_status;
};

TEST(RuntimeViewMerge, PhaseAndSwitchStateFollowTheStatus) {
    const std::optional<std::string> none;
    const std::vector<PhaseCase> cases = {
        {RuntimeStatus::Off, false, none, none, RuntimeUiPhase::Off, SwitchPhase::Idle, false, false, none, "off"},
        {RuntimeStatus::Preparing, false, none, none, RuntimeUiPhase::Connecting, SwitchPhase::Switching, true, false,
         "runtime.phase.connecting", "on"},
        {RuntimeStatus::Stabilizing, true, "gateway", none, RuntimeUiPhase::Reconnecting, SwitchPhase::Switching, true,
         false, "runtime.phase.reconnecting", "on"},
        {RuntimeStatus::Connected, false, "gateway", none, RuntimeUiPhase::Reconnecting, SwitchPhase::Switching, true,
         false, "runtime.phase.reconnecting", "on"},
        {RuntimeStatus::Connected, false, none, none, RuntimeUiPhase::Connecting, SwitchPhase::Switching, true, false,
         "runtime.phase.connecting", "on"},
        {RuntimeStatus::Degraded, true, "gateway", none, RuntimeUiPhase::Connected, SwitchPhase::Succeeded, false, true,
         "runtime.phase.connected", "on"},
        {RuntimeStatus::Switching, false, none, none, RuntimeUiPhase::Switching, SwitchPhase::Switching, true, false,
         "runtime.phase.switching", "on"},
        {RuntimeStatus::Disconnecting, true, none, none, RuntimeUiPhase::Stopping, SwitchPhase::Switching, true, false,
         "runtime.phase.stopping", "off"},
        {RuntimeStatus::Error, false, none, "state_corrupt", RuntimeUiPhase::Error, SwitchPhase::Failed, false, false,
         "runtime.phase.error", "off"},
        {RuntimeStatus::Error, false, none, none, RuntimeUiPhase::Error, SwitchPhase::Failed, false, false,
         "runtime.phase.error", "off"},
    };
    for (const PhaseCase& c : cases) {
        SCOPED_TRACE(std::string(json::EnumInfo<RuntimeStatus>::names[static_cast<int>(c.status)]) +
                     (c.session_active ? " session" : "") + (c.network_change ? " network change" : ""));
        RuntimeView view;
        // Non-default counters, so that a reset in either step would show up in the checks for 2
        // and 3 below.
        view.switch_state.attempts = 2;
        view.switch_state.max_attempts = 3;
        // Survives in every row but the Degraded one, the only row that ends in Succeeded, where
        // the active node "n1" takes its place.
        view.switch_state.last_successful_node_id = "earlier";
        // Left over from an earlier switch: it must become "n1" while a switch is under way and be
        // emptied otherwise.
        view.switch_state.pending_node_id = "stale";
        view.switch_state.last_error = "stale";
        PersistedRuntimeState state = PersistedRuntimeState::make_default();
        state.runtime_status = c.status;
        state.session_active = c.session_active;
        state.network_change_reason = c.network_change;
        state.failure_reason = c.failure;
        state.active_node_id = "n1";
        // Turned on in the state but expected off in the view, which shows that the merge does not
        // carry this flag over.
        state.kill_switch_enabled = true;

        // The merge has to come first: apply_runtime_ui_phase is given only the view, so it can
        // work only from the phase and fields the merge left there.
        merge_persisted_runtime_state(view, state, std::nullopt);
        EXPECT_EQ(view.runtime_ui_phase, c.ui_phase);
        EXPECT_EQ(view.proxy_status, c.proxy_status);
        EXPECT_FALSE(view.kill_switch_enabled);

        apply_runtime_ui_phase(view);
        const SwitchState& s = view.switch_state;
        EXPECT_EQ(s.phase, c.switch_phase);
        EXPECT_EQ(s.pending_node_id, c.pending ? std::optional<std::string>("n1") : std::nullopt);
        EXPECT_EQ(s.last_successful_node_id, c.last_successful ? "n1" : "earlier");
        EXPECT_EQ(s.message, c.message);
        // Follows the failure reason both ways: "stale" turns into "state_corrupt" in the first
        // Error row and is cleared in the second, which has no reason.
        EXPECT_EQ(s.last_error, c.failure);
        EXPECT_EQ(s.attempts, 2u);
        EXPECT_EQ(s.max_attempts, 3u);
        EXPECT_FALSE(s.updated_at.empty());
    }
}

TEST(RuntimeViewMerge, StateFieldsReplaceTheViewsAndOthersAreLeftAlone) {
    RuntimeView view;
    // The view holds a failure and a base network that the default state lacks. Both must be gone
    // afterwards, so the merge assigns empty values too and does not merely fill gaps.
    view.failure_reason = "old failure";
    view.base_network = BaseNetworkSnapshot{};
    view.proxy_health.process_running = true;
    view.runtime_attempt_trace.attempt_id = "kept";
    view.device_info.device_id = "device";
    PersistedRuntimeState state = PersistedRuntimeState::make_default();
    // Two different numbers, so that swapping the wanted and the applied revision would be caught.
    state.intent_revision = 8;
    state.applied_intent_revision = 7;
    state.proxy_mode = ProxyMode::Rule;
    state.effective_ip_strategy = IpStrategy::Ipv6;
    state.routing_rule_state.compiled_rule_count = 4;
    // Set on both sides with different ids: the view's own trace must win, unlike the revisions
    // and modes.
    state.runtime_attempt_trace.attempt_id = "not copied";

    merge_persisted_runtime_state(view, state, std::nullopt);
    EXPECT_EQ(view.intent_revision, 8u);
    EXPECT_EQ(view.applied_intent_revision, 7u);
    EXPECT_EQ(view.proxy_mode, ProxyMode::Rule);
    EXPECT_EQ(view.effective_ip_strategy, IpStrategy::Ipv6);
    EXPECT_EQ(view.routing_rule_state.compiled_rule_count, 4u);
    EXPECT_FALSE(view.failure_reason);
    EXPECT_FALSE(view.base_network);
    EXPECT_TRUE(view.proxy_health.process_running);
    EXPECT_EQ(view.runtime_attempt_trace.attempt_id, "kept");
    EXPECT_EQ(view.device_info.device_id, "device");
}

TEST(RuntimeViewMerge, ActiveNodeReplacesItsEntryOrIsAppended) {
    RuntimeView view;
    // The id "d" appears twice on purpose. Only the first match, at index 3, may be replaced; the
    // duplicate at index 4 keeps its name and the length stays 5.
    view.nodes = {node("a", "A"), node("b", "B"), node("c", "C"), node("d", "D"), node("d", "second d")};
    PersistedRuntimeState state = PersistedRuntimeState::make_default();

    merge_persisted_runtime_state(view, state, node("d", "sealed D"));
    ASSERT_EQ(view.nodes.size(), 5u);
    EXPECT_EQ(view.nodes[3].name, "sealed D");
    EXPECT_EQ(view.nodes[4].name, "second d");

    // No entry has the id "e", so the node goes to the end and the list grows from 5 to 6.
    merge_persisted_runtime_state(view, state, node("e", "E"));
    ASSERT_EQ(view.nodes.size(), 6u);
    EXPECT_EQ(view.nodes.back().name, "E");

    // Without an active node the list is left as it is, including the nodes merged in by the calls
    // before.
    merge_persisted_runtime_state(view, state, std::nullopt);
    EXPECT_EQ(view.nodes.size(), 6u);
}

TEST(RuntimeViewMerge, CopyIsIndependentOfTheView) {
    RuntimeView view;
    view.nodes = {node("a", "A")};
    view.switch_state.message = "m";
    RuntimeView copy = copy_runtime_view(view);
    EXPECT_EQ(copy, view);
    // Changes the original after the copy was taken, once inside the node vector and once in an
    // optional string; a copy sharing either would change with it.
    view.nodes[0].name = "changed";
    view.switch_state.message.reset();
    EXPECT_EQ(copy.nodes[0].name, "A");
    EXPECT_EQ(copy.switch_state.message, "m");
}

}  // namespace
}  // namespace pyrrox::runtime_state_store
