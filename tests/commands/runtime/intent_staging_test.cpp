// Staging and committing a runtime intent with its sealed context, and the
// state a command answers, on a temporary machine.
#include "commands/runtime/intent_staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "runtime_command_fixture.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/store.h"
#include "services/runtime/runtime_connect/intent_boundary.h"
#include "services/state/sealed_store/sealed_record.h"
#include "support/manual_diagnostics_double.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::runtime {
namespace {

using namespace testing_support;
using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;

class IntentStaging : public ::testing::Test {
protected:
    IntentStaging() {
        view.nodes = {vless_node("a"), vless_node("b")};
        view.active_node_id = "a";
        view.proxy_type = ProxyType::Proxy;
        view.proxy_mode = runtime_state::ProxyMode::Rule;
        change_state_files([](runtime_state::RuntimeIntentV2&, runtime_state::RuntimeSnapshotV2&) {});
    }

    static StageRequest connect_request() {
        StageRequest request;
        request.connect = ConnectChoice::connect;
        request.status = RuntimeStatus::Preparing;
        request.reason = "connect requested";
        return request;
    }

    static std::optional<runtime_state::ProxyNode> sealed() {
        auto node = sealed_store::load_active_node_context();
        EXPECT_TRUE(node) << node.error();
        return node ? *node : std::nullopt;
    }

    pyrrox::testing::TempMachine machine;
    runtime_state::RuntimeView view;
};

TEST_F(IntentStaging, AConnectWritesTheNextRevisionWithTheViewsNodeAndSealsIt) {
    const auto before = intent_on_disk();

    // Proxy without a target: the target cleared.
    auto proxy = stage_runtime_intent(view, connect_request());
    ASSERT_TRUE(proxy) << proxy.error();
    EXPECT_EQ(proxy->intent_revision, before.revision + 1);
    EXPECT_EQ(proxy->runtime_status, RuntimeStatus::Preparing);
    EXPECT_FALSE(proxy->session_active);
    EXPECT_EQ(proxy->last_transition_reason, "connect requested");
    EXPECT_TRUE(proxy->last_transition_at.has_value());
    auto intent = intent_on_disk();
    EXPECT_EQ(intent.revision, before.revision + 1);
    EXPECT_TRUE(intent.desired_running);
    EXPECT_EQ(intent.active_node_id, "a");
    EXPECT_EQ(intent.proxy_type, ProxyType::Proxy);
    EXPECT_EQ(intent.proxy_mode, runtime_state::ProxyMode::Rule);
    EXPECT_FALSE(intent.program_policy_target.has_value());
    EXPECT_EQ(intent.settings_revision, before.settings_revision);
    EXPECT_EQ(sealed(), vless_node("a"));

    // TUN without a target: the saved rules frozen into a policy that verifies.
    view.proxy_type = ProxyType::Tun;
    view.active_node_id = "b";
    auto tun = stage_runtime_intent(view, connect_request());
    ASSERT_TRUE(tun) << tun.error();
    intent = intent_on_disk();
    EXPECT_EQ(intent.revision, before.revision + 2);
    EXPECT_EQ(intent.active_node_id, "b");
    ASSERT_TRUE(intent.program_policy_target.has_value());
    auto frozen = program_routing::read_frozen_policy(program_routing::resolve_program_routing_dir().value(),
                                                      *intent.program_policy_target);
    EXPECT_TRUE(frozen) << frozen.error();
    EXPECT_EQ(sealed(), vless_node("b"));

    // A given target that exists, with TUN: taken as it is.
    auto given = stage_runtime_intent(view, [&] {
        auto r = connect_request();
        r.program_target = intent.program_policy_target;
        r.expected_intent_revision = before.revision + 2;
        return r;
    }());
    ASSERT_TRUE(given) << given.error();
    // Nothing on the intent side changed: the revision stays.
    EXPECT_EQ(given->intent_revision, before.revision + 2);
    EXPECT_EQ(intent_on_disk().program_policy_target, intent.program_policy_target);
}

TEST_F(IntentStaging, EachGuardFailsWithItsTextAndWritesNothing) {
    // A frozen policy that exists, for the proxy connect that names it.
    auto existing = program_routing::freeze_program_policy_for_intent();
    ASSERT_TRUE(existing) << existing.error();
    runtime_state::ProgramPolicyTarget missing = *existing;
    missing.policy_ref = "7d1f0c2a-5b3e-4c6d-9e8f-0a1b2c3d4e5f";
    missing.operation_id = missing.policy_ref;
    const auto before = intent_on_disk();

    struct GuardCase {
        const char* name;
        std::function<void(runtime_state::RuntimeView&, StageRequest&)> set;
        std::string expected;
    };
    const std::vector<GuardCase> cases = {
        {"revision one below", [&](auto&, auto& r) { r.expected_intent_revision = before.revision - 1; },
         "program_rules_context_changed"},
        {"revision one above", [&](auto&, auto& r) { r.expected_intent_revision = before.revision + 1; },
         "program_rules_context_changed"},
        {"proxy with a policy that is not there", [&](auto&, auto& r) { r.program_target = missing; },
         "program_rules_policy_missing"},
        {"proxy with a policy that is there", [&](auto&, auto& r) { r.program_target = *existing; },
         "program_rules_requires_tun"},
        {"policy reference that is a path",
         [&](auto& v, auto& r) {
             v.proxy_type = ProxyType::Tun;
             r.program_target = *existing;
             r.program_target->policy_ref = "..\\..\\settings";
         },
         "program_rules_invalid_reference"},
        {"active id naming no node", [](auto& v, auto&) { v.active_node_id = "gone"; },
         "active node context is missing for runtime intent"},
        {"node whose link does not read", [](auto& v, auto&) { v.nodes[0].url = "vless://broken"; }, ""},
    };
    for (const auto& c : cases) {
        runtime_state::RuntimeView changed = view;
        StageRequest request = connect_request();
        c.set(changed, request);
        auto staged = stage_runtime_intent(changed, request);
        ASSERT_FALSE(staged) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(staged.error(), c.expected) << c.name;
        }
        EXPECT_EQ(intent_on_disk(), before) << c.name;
        EXPECT_EQ(sealed(), std::nullopt) << c.name;
    }
}

TEST_F(IntentStaging, AnUnchangedIntentWritesNothingButRewritesTheContext) {
    auto first = stage_runtime_intent(view, connect_request());
    ASSERT_TRUE(first) << first.error();
    const auto written = intent_on_disk();
    ASSERT_TRUE(sealed_store::remove_active_node_context());

    auto again = stage_runtime_intent(view, connect_request());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->intent_revision, written.revision);
    EXPECT_EQ(intent_on_disk(), written);
    EXPECT_EQ(sealed(), vless_node("a"));
}

TEST_F(IntentStaging, AnIntentMovedBetweenLoadAndCommitIsStaleNamingBothRevisions) {
    const auto before = intent_on_disk();
    StagingHooks hooks;
    hooks.after_load = [] {
        change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.revision += 1;
        });
    };
    auto staged = stage_runtime_intent(view, connect_request(), hooks);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "runtime_intent_revision_stale: expected=" + std::to_string(before.revision) +
                                  " actual=" + std::to_string(before.revision + 1));
    EXPECT_EQ(intent_on_disk().revision, before.revision + 1);
    EXPECT_FALSE(intent_on_disk().desired_running);
    EXPECT_EQ(sealed(), std::nullopt);
}

TEST_F(IntentStaging, AtTheLargestRevisionTheOverflowPutsThePreviousContextBack) {
    ASSERT_TRUE(sealed_store::persist_active_node_context(vless_node("b")));
    change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
        intent.revision = std::numeric_limits<std::uint64_t>::max();
    });
    auto staged = stage_runtime_intent(view, connect_request());
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "runtime intent revision overflow");
    EXPECT_EQ(sealed(), vless_node("b"));
    EXPECT_FALSE(intent_on_disk().desired_running);

    // No previous context, and its removal fails: both texts.
    ASSERT_TRUE(sealed_store::remove_active_node_context());
    const auto path = sealed_store::sealed_record_path().value();
    pyrrox::testing::inject_fault(
        pyrrox::testing::fault("DeleteFileW", platform::sim::FaultKind::Fail, 5, path.string()).next(1));
    staged = stage_runtime_intent(view, connect_request());
    ASSERT_FALSE(staged);
    EXPECT_TRUE(staged.error().starts_with("runtime intent revision overflow; active node context rollback failed: "))
        << staged.error();
    EXPECT_EQ(sealed(), vless_node("a"));
}

TEST_F(IntentStaging, AnUnreadableContextCountsAsNoneAndARollbackRemovesTheNewOne) {
    const auto path = sealed_store::sealed_record_path().value();
    std::ofstream(path, std::ios::binary) << "{ not a sealed record";
    auto staged = stage_runtime_intent(view, connect_request());
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(sealed(), vless_node("a"));

    std::ofstream(path, std::ios::binary | std::ios::trunc) << "{ not a sealed record";
    change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
        intent.revision = std::numeric_limits<std::uint64_t>::max();
        intent.active_node_id.reset();
    });
    staged = stage_runtime_intent(view, connect_request());
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "runtime intent revision overflow");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(IntentStaging, AContextWrittenBeforeItsIntentIsRefusedByTheHostNotUsed) {
    // A crash between the two writes leaves node b sealed while the intent still names a.
    ASSERT_TRUE(stage_runtime_intent(view, connect_request()));
    ASSERT_TRUE(sealed_store::persist_active_node_context(vless_node("b")));
    auto refused = runtime_connect::check_runtime_intent_boundary(intent_on_disk(), *sealed());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("runtime intent refused: ")) << refused.error();
}

TEST_F(IntentStaging, TheUpdateRefusesANodeThatDoesNotAgreeWithTheIntent) {
    runtime_state::PersistedRuntimeState staged = runtime_state_store::load_runtime_state().value();
    staged.active_node_id.reset();
    EXPECT_EQ(update_runtime_state_file(staged, vless_node("a")).error(),
              "active node context exists without runtime intent");
    staged.active_node_id = "a";
    EXPECT_EQ(update_runtime_state_file(staged, vless_node("b")).error(),
              "active node context does not match runtime intent");
    EXPECT_EQ(update_runtime_state_file(staged, std::nullopt).error(),
              "active node context is missing for runtime intent");
    EXPECT_EQ(sealed(), std::nullopt);
}

struct HydrationCase {
    const char* name;
    std::uint64_t file_revision;
    std::uint64_t applied;
    std::uint64_t staged_revision;
    bool uses_staged;
};

TEST_F(IntentStaging, HydrationReturnsTheNewestStateItCanProve) {
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics;
    const std::vector<HydrationCase> cases = {
        {"file older than staged", 4, 4, 5, true},
        {"equal, host not yet applied", 5, 4, 5, true},
        {"equal, host applied", 5, 5, 5, false},
        {"a newer intent in the file", 6, 5, 5, false},
    };
    for (const auto& c : cases) {
        change_state_files([&](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2& snapshot) {
            intent.revision = c.file_revision;
            snapshot.applied_intent_revision = c.applied;
            snapshot.runtime_status = RuntimeStatus::Connected;
            snapshot.session_active = true;
        });
        runtime_state::PersistedRuntimeState staged = runtime_state_store::load_runtime_state().value();
        staged.intent_revision = c.staged_revision;
        staged.runtime_status = RuntimeStatus::Preparing;
        staged.session_active = false;
        staged.network_change_reason = "wifi changed";
        {
            auto guard = diagnostics->lock();
            diagnostics->events.clear();
        }

        runtime_state::SharedState shared;
        RecordingEventSink sink;
        auto view_after = hydrate_runtime_intent(sink, shared, staged, "kernel.connect_runtime.accepted");
        ASSERT_TRUE(view_after) << view_after.error();
        EXPECT_EQ(view_after->runtime_status, c.uses_staged ? RuntimeStatus::Preparing : RuntimeStatus::Connected)
            << c.name;
        EXPECT_EQ(view_after->runtime_ui_phase,
                  c.uses_staged ? runtime_state::RuntimeUiPhase::Reconnecting : runtime_state::RuntimeUiPhase::Connected)
            << c.name;
        auto guard = diagnostics->lock();
        ASSERT_EQ(diagnostics->events.size(), 1u) << c.name;
        const auto& event = diagnostics->events[0];
        EXPECT_EQ(event.key, "runtime.intent_stage_hydrate");
        EXPECT_EQ(event.message, "Runtime command returned the newest staged or applied intent state");
        EXPECT_TRUE(event.must_write);
        EXPECT_EQ(event.details["snapshotLabel"], "kernel.connect_runtime.accepted");
        EXPECT_EQ(event.details["usedStagedSnapshot"], c.uses_staged) << c.name;
        EXPECT_EQ(event.details["stagedIntentRevision"], c.staged_revision);
        EXPECT_EQ(event.details["persistedIntentRevision"], c.file_revision);
        EXPECT_EQ(event.details["persistedAppliedIntentRevision"], c.applied);
        EXPECT_EQ(event.details["runtimeStatus"], c.uses_staged ? "preparing" : "connected");
        EXPECT_EQ(event.details["runtimeUiPhase"], c.uses_staged ? "reconnecting" : "connected");
        EXPECT_EQ(event.details["sessionActive"], !c.uses_staged);
        EXPECT_EQ(event.details["activeNodePresent"], false);
        EXPECT_EQ(event.details.size(), 10u);
        // Published under the label once, redacted.
        ASSERT_EQ(sink.emitted().size(), 1u);
        ASSERT_FALSE(diagnostics->runtime_states.empty());
        EXPECT_EQ(diagnostics->runtime_states.back().label, "kernel.connect_runtime.accepted");
    }
}

TEST_F(IntentStaging, PublishingMergesTheSealedNodeAndSendsItRedacted) {
    ASSERT_TRUE(sealed_store::persist_active_node_context(vless_node("a")));
    runtime_state::PersistedRuntimeState state = runtime_state_store::load_runtime_state().value();
    state.active_node_id = "a";
    state.runtime_status = RuntimeStatus::Disconnecting;
    runtime_state::SharedState shared;
    RecordingEventSink sink;
    auto published = publish_staged_runtime_state(sink, shared, state, "kernel.disconnect_runtime.intent_staged");
    ASSERT_TRUE(published) << published.error();
    // The shared view keeps the full node; the page gets it without its secrets.
    ASSERT_EQ(published->nodes.size(), 1u);
    EXPECT_EQ(published->nodes[0], vless_node("a"));
    EXPECT_EQ(published->switch_state.message, "runtime.phase.stopping");
    EXPECT_EQ((*shared.lock())->nodes[0].url, vless_node("a").url);
    auto emitted = sink.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, "runtime-state-updated");
    expect_no_node_secrets(emitted[0].second);
    EXPECT_NE(emitted[0].second.find(R"("id":"a")"), std::string::npos);

    try {
        auto held = shared.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(publish_staged_runtime_state(sink, shared, state, "x").error(), "failed to lock shared state");
    EXPECT_EQ(sink.emitted().size(), 1u);
}

}  // namespace
}  // namespace pyrrox::commands::runtime
