// The active node comes from the sealed context only while the intent on disk
// is the one being applied and names it; the host's view carries it alone.
#include "services/runtime/runtime_connect/active_node.h"

#include <gtest/gtest.h>

#include "services/state/runtime_state_store/state_fixture.h"
#include "foundation/build_info.h"
#include "services/runtime/runtime_connect/host_runtime_view.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "support/fake_time.h"

namespace pyrrox::runtime_connect {
namespace {

using namespace runtime_state_store::testing_support;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyNode;
using runtime_state::RuntimeStatus;
using runtime_state::RuntimeUiPhase;

ProxyNode node(const std::string& id, const std::string& name = "Frankfurt 1") {
    ProxyNode n;
    n.id = id;
    n.name = name;
    n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@edge.example.net:443?security=tls";
    n.valid = true;
    return n;
}

class ActiveNode : public StateMachine {
protected:
    void SetUp() override { sealed_store::clear_active_node_context_cache(); }
    void TearDown() override { sealed_store::clear_active_node_context_cache(); }

    // The intent at `revision` naming node-a, a connected snapshot, and the state loaded from them.
    PersistedRuntimeState stage(std::uint64_t revision) {
        auto intent = sample_intent(revision);
        intent.kill_switch_enabled = true;
        write_text(paths().intent, intent.to_file_text());
        write_text(paths().snapshot, sample_snapshot(revision - 1).to_file_text());
        return runtime_state_store::load_runtime_state().value();
    }
    void seal(const ProxyNode& n) { ASSERT_TRUE(sealed_store::persist_active_node_context(n)); }
    static std::string outcome(const Result<ProxyNode>& r) { return r ? "node " + r->id : r.error(); }

    testing::FakeTime time_;
};

TEST_F(ActiveNode, EveryRefusalLeavesTheLocksFreeForTheNextCall) {
    PersistedRuntimeState state = stage(5);
    EXPECT_EQ(outcome(verify_active_node(state)), "sealed active node context is missing");
    seal(node("node-b"));
    EXPECT_EQ(outcome(verify_active_node(state)), "sealed active node does not match runtime intent");
    seal(node("node-a", "Frank\x7f"));
    EXPECT_EQ(outcome(verify_active_node(state)), "runtime intent refused: node.name: contains a control character");
    seal(node("node-a"));

    // The state names no node although a sealed context exists.
    PersistedRuntimeState unnamed = state;
    unnamed.active_node_id.reset();
    EXPECT_EQ(outcome(verify_active_node(unnamed)), "active node id missing from runtime intent");

    // The GUI staged a newer intent after the state was loaded: a cancellation.
    auto newer = sample_intent(6);
    write_text(paths().intent, newer.to_file_text());
    auto moved = verify_active_node(state);
    EXPECT_EQ(outcome(moved), "__runtime_intent_changed__");
    auto view = build_active_node_runtime_view(state);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(), "__runtime_intent_changed__");

    // Repaired: the same locks are taken again at once.
    EXPECT_EQ(outcome(verify_active_node(stage(7), time_, time_)), "node node-a");
    EXPECT_TRUE(time_.sleeps().empty());
}

TEST_F(ActiveNode, IntentFieldsTheStateActsOnAreChecked) {
    PersistedRuntimeState state = stage(5);
    seal(node("node-a"));
    state.program_policy_target = runtime_state::ProgramPolicyTarget{};
    state.program_policy_target->policy_ref = "{3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b}";
    state.program_policy_target->policy_hash = std::string(64, 'a');
    state.program_policy_target->payload_hash = std::string(64, 'a');
    EXPECT_EQ(outcome(verify_active_node(state)),
              "runtime intent refused: programPolicyTarget.policyRef: must be the lower-case hyphenated 36-character "
              "UUID form");
}

TEST_F(ActiveNode, HostViewCarriesTheActiveNodeAndFixedHostValues) {
    PersistedRuntimeState state = stage(5);
    seal(node("node-a"));
    auto view = build_active_node_runtime_view(state, time_, time_);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->device_info.version, build_info::kVersion);
    EXPECT_EQ(view->device_info.platform, "win32");
    EXPECT_EQ(view->device_info.device_id, "runtime-service");
    EXPECT_FALSE(view->device_info.live_chat_url.empty());
    ASSERT_EQ(view->nodes.size(), 1u);
    EXPECT_EQ(view->nodes[0], node("node-a"));
    EXPECT_EQ(view->switch_state.phase, runtime_state::SwitchPhase::Idle);
    EXPECT_EQ(view->switch_state.updated_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(view->proxy_health.socks_port, 22108);
    EXPECT_EQ(view->proxy_health.http_port, 22109);
    EXPECT_FALSE(view->proxy_health.process_running || view->proxy_health.ports_ready);
    EXPECT_EQ(view->proxy_health.last_check_at, "2025-03-04T05:06:07+00:00");
    // The runtime parts are the state's, the kill switch as the intent asks.
    EXPECT_TRUE(view->kill_switch_enabled);
    EXPECT_EQ(view->active_node_id, "node-a");
    EXPECT_EQ(view->intent_revision, 5u);
    EXPECT_EQ(view->applied_intent_revision, 4u);
    EXPECT_EQ(view->runtime_ui_phase, RuntimeUiPhase::Connected);
    EXPECT_EQ(view->proxy_status, "on");
}

TEST(HostRuntimeView, PhaseAndProxyStatusFollowTheState) {
    struct Case {
        RuntimeStatus status;
        bool session;
        bool network_change;
        RuntimeUiPhase phase;
        const char* proxy_status;
    };
    const Case cases[] = {
        {RuntimeStatus::Connected, false, false, RuntimeUiPhase::Connecting, "on"},
        {RuntimeStatus::Connected, false, true, RuntimeUiPhase::Reconnecting, "on"},
        {RuntimeStatus::Disconnecting, false, false, RuntimeUiPhase::Stopping, "off"},
        {RuntimeStatus::Error, false, false, RuntimeUiPhase::Error, "off"},
    };
    for (const Case& c : cases) {
        PersistedRuntimeState state;
        state.runtime_status = c.status;
        state.session_active = c.session;
        if (c.network_change) state.network_change_reason = "default route moved";
        auto view = build_host_runtime_view(state, build_host_device_info(), {});
        EXPECT_EQ(view.runtime_ui_phase, c.phase) << json::enum_name(c.status);
        EXPECT_EQ(view.proxy_status, c.proxy_status) << json::enum_name(c.status);
    }
}

}  // namespace
}  // namespace pyrrox::runtime_connect
