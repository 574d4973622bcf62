// Node switch and node selection on a temporary machine: the bodies with the
// host start counted instead of made, another writer moving the intent from a
// staging hook, and the commands through the dispatcher for their shell.
#include "commands/runtime/node_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/dispatcher/dispatcher.h"
#include "commands/runtime/runtime_command_services.h"
#include "runtime_command_fixture.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/state/sealed_store/sealed_record.h"
#include "support/fake_desktop_shell.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::runtime {
namespace {

using namespace testing_support;
using nlohmann::json;
using runtime_state::RuntimeStatus;

ProxyNode unparsable_node(const std::string& id) {
    ProxyNode node = vless_node(id);
    node.url = "vless://not-a-uuid@127.0.0.1:443?type=tcp&security=none";
    return node;
}

// Another process writing the intent: one revision further.
void move_intent() {
    change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
        ++intent.revision;
    });
}

void set_desired_running(bool desired) {
    change_state_files([&](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
        intent.desired_running = desired;
        intent.active_node_id = "a";
    });
}

class NodeCommands : public ::testing::Test {
public:  // the case tables arrange through a reference
    NodeCommands() : services_scope(counted_services()) {
        auto view = shared.lock();
        (*view)->nodes = {vless_node("a"), vless_node("b"), unparsable_node("bad")};
        (*view)->active_node_id = "a";
        change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.active_node_id = "a";
        });
        EXPECT_TRUE(sealed_store::persist_active_node_context(vless_node("a")));
    }

    ~NodeCommands() override {
        EXPECT_EQ(operation_gate::lock_diagnostics_operation_gate()->active_operations, 0u);
    }

    RuntimeCommandServices counted_services() {
        RuntimeCommandServices services;
        services.require_security_posture = [this]() -> Result<void> {
            if (posture_failure.empty()) return success();
            return fail(posture_failure);
        };
        services.ensure_runtime_host_running = [this]() -> Result<void> {
            ++host_starts;
            return success();
        };
        return services;
    }

    Result<RuntimeView> switch_to(const std::string& id, const StagingHooks& hooks = {},
                                  std::optional<std::string> operation = std::nullopt) {
        RuntimeCommandContext context{events, shared};
        return switch_node_blocking(context, id, operation, hooks);
    }
    Result<RuntimeView> select(const std::string& id, const StagingHooks& hooks = {},
                               std::optional<std::string> operation = std::nullopt) {
        RuntimeCommandContext context{events, shared};
        return select_node_blocking(context, id, operation, hooks);
    }

    std::vector<std::string> sequence() {
        auto guard = diagnostics->lock();
        return diagnostics->sequence;
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics;
    std::string posture_failure;
    std::atomic<int> host_starts{0};
    ScopedRuntimeCommandServices services_scope;
    RecordingEventSink events;
    runtime_state::SharedState shared;
};

struct RefusalCase {
    const char* name;
    std::function<void(NodeCommands&)> arrange;
    std::string node;
    std::string expected;
};

TEST_F(NodeCommands, BothCommandsRefuseAnUnusableNodeBeforeAnythingIsWritten) {
    const std::vector<RefusalCase> cases = {
        {"an unknown id", nullptr, "zzz", "target node not found"},
        {"an empty list", [](NodeCommands& t) { (*t.shared.lock())->nodes.clear(); }, "b", "target node not found"},
        {"a link that does not parse", nullptr, "bad", "invalid node URL: malformed UUID"},
        {"a blocked posture, its link redacted",
         [](NodeCommands& t) { t.posture_failure = std::string("blocked vless://") + kNodeUuid + "@h:1"; }, "b",
         "blocked [REDACTED-PROXY-URL]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool switching : {true, false}) {
            if (c.arrange) c.arrange(*this);
            const auto before = intent_on_disk();
            auto answer = switching ? switch_to(c.node) : select(c.node);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.expected);
            EXPECT_EQ(intent_on_disk(), before);
            EXPECT_EQ(sealed_store::load_active_node_context().value(), vless_node("a"));
            EXPECT_EQ(host_starts, 0);
        }
        EXPECT_TRUE(events.emitted().empty());
        posture_failure.clear();
        (*shared.lock())->nodes = {vless_node("a"), vless_node("b"), unparsable_node("bad")};
    }
}

TEST_F(NodeCommands, SwitchingToTheActiveNodeWritesOnlyWhenTheIntentNamesAnother) {
    const auto before = intent_on_disk();
    auto same = switch_to("a");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->active_node_id, "a");
    EXPECT_EQ(intent_on_disk(), before);
    EXPECT_TRUE(events.emitted().empty());
    EXPECT_EQ(sequence(), std::vector<std::string>{"kernel.switch_node.request"});

    // The view says "a", the intent "b": the switch to "a" is written.
    change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
        intent.active_node_id = "b";
    });
    const auto moved = intent_on_disk();
    auto written = switch_to("a");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(intent_on_disk().revision, moved.revision + 1);
    EXPECT_EQ(intent_on_disk().active_node_id, "a");
}

TEST_F(NodeCommands, ASwitchWhileOffOnlySelectsAndPublishes) {
    const auto before = intent_on_disk();
    auto answer = switch_to("b", {}, "op-1");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->runtime_status, RuntimeStatus::Off);
    EXPECT_EQ(answer->last_transition_reason, "selected node while disconnected");
    EXPECT_EQ(answer->active_node_id, "b");
    EXPECT_EQ(answer->switch_state.phase, runtime_state::SwitchPhase::Idle);
    EXPECT_EQ(answer->runtime_attempt_trace.operation_id, "op-1");
    EXPECT_FALSE(answer->nodes.at(1).url.has_value());
    EXPECT_EQ(host_starts, 0);
    auto intent = intent_on_disk();
    EXPECT_EQ(intent.revision, before.revision + 1);
    EXPECT_EQ(intent.active_node_id, "b");
    EXPECT_FALSE(intent.desired_running);
    EXPECT_EQ(sealed_store::load_active_node_context().value(), vless_node("b"));
    EXPECT_EQ(events.emitted().size(), 1u);
    EXPECT_EQ(sequence(), (std::vector<std::string>{"kernel.switch_node.request",
                                                    "runtime.snapshot: kernel.switch_node.selected_only.fast_hydrate",
                                                    "runtime.snapshot: kernel.switch_node.selected_only"}));
    auto guard = diagnostics->lock();
    EXPECT_EQ(diagnostics->events[0].message, "Switch node requested");
    EXPECT_EQ(diagnostics->events[0].details, json({{"nodeId", "b"}}));
    EXPECT_TRUE(diagnostics->events[0].must_write);
}

TEST_F(NodeCommands, ASwitchWhileConnectedStagesSwitchingAndEnsuresTheHost) {
    set_desired_running(true);
    change_state_files([](runtime_state::RuntimeIntentV2&, runtime_state::RuntimeSnapshotV2& snapshot) {
        snapshot.runtime_status = RuntimeStatus::Connected;
        snapshot.session_active = true;
        snapshot.started_at = "2026-01-01T00:00:00Z";
        snapshot.connection_started_at = "2026-01-01T00:00:01Z";
        snapshot.network_change_reason = "wifi";
    });
    const auto before = intent_on_disk();
    auto answer = switch_to("b");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(host_starts, 1);
    EXPECT_EQ(answer->runtime_status, RuntimeStatus::Switching);
    EXPECT_EQ(answer->last_transition_reason, "switch node requested");
    EXPECT_FALSE(answer->session_active);
    EXPECT_FALSE(answer->started_at.has_value());
    EXPECT_FALSE(answer->connection_started_at.has_value());
    EXPECT_FALSE(answer->network_change_reason.has_value());
    EXPECT_EQ(answer->switch_state.phase, runtime_state::SwitchPhase::Switching);
    EXPECT_EQ(answer->switch_state.pending_node_id, "b");
    EXPECT_EQ(answer->switch_state.message, "runtime.phase.switching");
    auto intent = intent_on_disk();
    EXPECT_EQ(intent.revision, before.revision + 1);
    EXPECT_TRUE(intent.desired_running);
    EXPECT_EQ(intent.active_node_id, "b");
    EXPECT_EQ(sequence(), (std::vector<std::string>{"kernel.switch_node.request", "runtime.intent_stage_hydrate",
                                                    "runtime.snapshot: kernel.switch_node.accepted"}));
}

TEST_F(NodeCommands, AnotherWriterCostsTheSwitchAnAttemptAndTheSelectionItsCommit) {
    int moves = 0;
    StagingHooks once{[&] {
        if (moves++ == 0) move_intent();
    }};
    const auto before = intent_on_disk();
    auto retried = switch_to("b", once);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(intent_on_disk().revision, before.revision + 2);
    EXPECT_EQ(intent_on_disk().active_node_id, "b");

    moves = 0;
    StagingHooks always{[&] {
        ++moves;
        move_intent();
    }};
    auto given_up = switch_to("a", always);
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error(), "runtime intent kept changing while switching node");
    EXPECT_EQ(moves, 3);
    EXPECT_EQ(intent_on_disk().active_node_id, "b");

    const auto read = intent_on_disk().revision;
    auto stale = select("a", StagingHooks{move_intent});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "runtime_intent_revision_stale: expected=" + std::to_string(read) +
                                 " actual=" + std::to_string(read + 1));
    EXPECT_EQ(intent_on_disk().active_node_id, "b");
}

TEST_F(NodeCommands, ASelectionKeepsTheConnectionWishAndTheFirstSuccessfulNode) {
    set_desired_running(true);
    const auto before = intent_on_disk();
    auto chosen = select("b", {}, "op-2");
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(host_starts, 0);
    EXPECT_EQ(chosen->active_node_id, "b");
    EXPECT_EQ(chosen->switch_state.last_successful_node_id, "b");
    EXPECT_EQ(chosen->runtime_attempt_trace.operation_id, "op-2");
    auto intent = intent_on_disk();
    EXPECT_EQ(intent.revision, before.revision + 1);
    EXPECT_EQ(intent.active_node_id, "b");
    EXPECT_TRUE(intent.desired_running);
    EXPECT_EQ(sealed_store::load_active_node_context().value(), vless_node("b"));

    // Selecting the intent's node again: no revision, but sealed and published anew.
    ASSERT_TRUE(sealed_store::remove_active_node_context());
    auto again = select("b");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(intent_on_disk().revision, before.revision + 1);
    EXPECT_EQ(sealed_store::load_active_node_context().value(), vless_node("b"));

    // An existing last successful node stays.
    auto other = select("a");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->switch_state.last_successful_node_id, "b");
    EXPECT_EQ(events.emitted().size(), 3u);
    auto guard = diagnostics->lock();
    EXPECT_EQ(std::vector<std::string>(diagnostics->sequence.begin(), diagnostics->sequence.begin() + 3),
              (std::vector<std::string>{"kernel.select_node.request",
                                        "runtime.snapshot: kernel.select_node.fast_hydrate",
                                        "runtime.snapshot: kernel.select_node.done"}));
}

TEST(NodeCommandSelection, ApplyNodeSelectionCopiesTheViewWithTheNodeActive) {
    RuntimeView view;
    view.nodes = {vless_node("a"), vless_node("a", 8443)};
    view.active_node_id = "x";
    view.switch_state.last_successful_node_id = "x";
    auto kept = apply_node_selection(view, "a", true);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->active_node_id, "a");
    EXPECT_EQ(kept->switch_state.last_successful_node_id, "x");
    EXPECT_EQ(view.active_node_id, "x");  // read only
    view.switch_state.last_successful_node_id.reset();
    EXPECT_EQ(apply_node_selection(view, "a", true)->switch_state.last_successful_node_id, "a");
    EXPECT_FALSE(apply_node_selection(view, "a", false)->switch_state.last_successful_node_id.has_value());
    // The first node with the id decides: a bad later copy does not matter.
    view.nodes.push_back(unparsable_node("a"));
    EXPECT_TRUE(apply_node_selection(view, "a", false));
}

class NodeCommandDispatch : public NodeCommands {
protected:
    NodeCommandDispatch() {
        states.manage(shared_ptr, "SharedState");
        states.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
        shell.set_invoke_handler(app::dispatcher::invoke_handler(handle));
        auto view = shared_ptr->lock();
        (*view)->nodes = {vless_node("a"), vless_node("b")};
        (*view)->active_node_id = "a";
    }

    std::string call(const std::string& command, json payload) {
        auto answer = shell.invoke("main", command, std::move(payload), "pyrrox-app://localhost/index.html");
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    pyrrox::testing::FakeDesktopShell shell;
    std::shared_ptr<runtime_state::SharedState> shared_ptr = std::make_shared<runtime_state::SharedState>();
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle handle{shell, states, tasks, blocking};
};

TEST_F(NodeCommandDispatch, ThePageSwitchesAndSelectsBehindTheStartupGate) {
    const std::string switched = call("switch_node", json{{"nodeId", "b"}, {"operationId", "op-3"}});
    ASSERT_TRUE(switched.starts_with("ok: ")) << switched;
    auto answer = json::parse(switched.substr(4));
    EXPECT_EQ(answer["activeNodeId"], "b");
    EXPECT_EQ(answer["runtimeStatus"], "off");
    EXPECT_EQ(answer["runtimeAttemptTrace"]["operationId"], "op-3");
    expect_no_node_secrets(switched);

    const std::string selected = call("select_node", json{{"nodeId", "a"}});
    ASSERT_TRUE(selected.starts_with("ok: ")) << selected;
    EXPECT_EQ(json::parse(selected.substr(4))["activeNodeId"], "a");
    EXPECT_EQ(call("select_node", json{{"nodeId", "zzz"}}), "failed: target node not found");
    for (const auto& [event, payload] : shell.emitted()) expect_no_node_secrets(payload);

    local_startup::engage_local_startup_gate();
    local_startup::reset_local_startup_status();
    const auto before = intent_on_disk();
    EXPECT_EQ(call("switch_node", json{{"nodeId", "b"}}), "failed: local_startup_not_ready");
    EXPECT_EQ(call("select_node", json{{"nodeId", "b"}}), "failed: local_startup_not_ready");
    EXPECT_EQ(intent_on_disk(), before);
}

}  // namespace
}  // namespace pyrrox::commands::runtime
