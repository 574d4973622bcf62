// Connect, disconnect and toggle through the dispatcher on the recording
// shell, with the host start counted instead of made and the posture chosen
// by the test; the manual-diagnostics double reads the events in order.
#include "commands/runtime/connect_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/dispatcher/dispatcher.h"
#include "commands/runtime/runtime_command_services.h"
#include "runtime_command_fixture.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/common/settings/settings_shown.h"
#include "services/common/settings/settings_store.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/state/sealed_store/sealed_record.h"
#include "support/attempt_history.h"
#include "support/fake_desktop_shell.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::runtime {
namespace {

using namespace testing_support;
using nlohmann::json;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;

constexpr const char* kRuntimeCommandsPage = "pyrrox-app://localhost/index.html";

class RuntimeCommandDispatch : public ::testing::Test {
protected:
    RuntimeCommandDispatch() : services_scope(counted_services()) {
        states.manage(shared, "SharedState");
        states.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
        shell.set_invoke_handler(app::dispatcher::invoke_handler(handle));
        {
            auto view = shared->lock();
            (*view)->nodes = {vless_node("a"), vless_node("b")};
            (*view)->active_node_id = "a";
            (*view)->proxy_type = ProxyType::Proxy;
        }
        change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.proxy_type = ProxyType::Proxy;
        });
        // The settings the page shows: a press connects with them.
        save_settings(ProxyType::Proxy, ProxyMode::Global);
    }

    static void save_settings(ProxyType type, ProxyMode mode) {
        settings::SettingsPatch patch;
        patch.proxy_type = type;
        patch.proxy_mode = mode;
        auto saved = settings::save_settings_snapshot(settings::load_app_settings().value().revision, patch);
        ASSERT_TRUE(saved) << saved.error();
    }

    ~RuntimeCommandDispatch() override {
        // Whatever path a command took, it left the diagnostics gate.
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
            if (host_throws) throw std::runtime_error("launcher broke");
            if (during_launch) during_launch();
            if (launch_failure) return *launch_failure;
            return success();
        };
        return services;
    }

    std::string call(const std::string& command, json payload = json::object()) {
        auto answer = shell.invoke("main", command, std::move(payload), kRuntimeCommandsPage);
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    std::vector<std::string> runtime_payloads() {
        std::vector<std::string> payloads;
        for (const auto& [event, payload] : shell.emitted()) {
            if (event == "runtime-state-updated") payloads.push_back(payload);
        }
        return payloads;
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::ManualDiagnosticsDoubleScope diagnostics;
    std::string posture_failure;
    std::atomic<int> host_starts{0};
    std::atomic<bool> host_throws{false};
    std::optional<Error> launch_failure;
    std::function<void()> during_launch;
    ScopedRuntimeCommandServices services_scope;
    pyrrox::testing::FakeDesktopShell shell;
    std::shared_ptr<runtime_state::SharedState> shared = std::make_shared<runtime_state::SharedState>();
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle handle{shell, states, tasks, blocking};
};

TEST_F(RuntimeCommandDispatch, ToggleConnectsThenDisconnectsWithTheEventsInOrder) {
    const auto before = intent_on_disk();
    const std::string connected = call("toggle_runtime", json{{"expectedIntentRevision", before.revision}});
    ASSERT_TRUE(connected.starts_with("ok: ")) << connected;
    expect_no_node_secrets(connected);
    auto answer = json::parse(connected.substr(4));
    EXPECT_EQ(answer["intentRevision"], before.revision + 1);
    EXPECT_EQ(answer["runtimeStatus"], "preparing");
    EXPECT_EQ(answer["lastTransitionReason"], "connect requested");
    EXPECT_EQ(answer["activeNodeId"], "a");
    EXPECT_EQ(answer["nodes"][0]["name"], "node a");
    EXPECT_EQ(answer["nodes"][0]["allows"], json::array({"web"}));
    EXPECT_TRUE(answer["nodes"][0]["url"].is_null());
    EXPECT_EQ(host_starts, 1);
    auto intent = intent_on_disk();
    EXPECT_TRUE(intent.desired_running);
    EXPECT_EQ(intent.proxy_type, ProxyType::Proxy);
    EXPECT_FALSE(intent.program_policy_target.has_value());

    // Published twice: at once "preparing", then the accepted state.
    auto payloads = runtime_payloads();
    ASSERT_EQ(payloads.size(), 2u);
    auto first = json::parse(payloads[0]);
    EXPECT_EQ(first["runtimeStatus"], "preparing");
    EXPECT_EQ(first["lastTransitionReason"], "connect requested");
    for (const auto& payload : payloads) expect_no_node_secrets(payload);

    const std::string disconnected = call("toggle_runtime", json{{"expectedIntentRevision", before.revision + 1}});
    ASSERT_TRUE(disconnected.starts_with("ok: ")) << disconnected;
    answer = json::parse(disconnected.substr(4));
    EXPECT_EQ(answer["intentRevision"], before.revision + 2);
    EXPECT_EQ(answer["runtimeStatus"], "disconnecting");
    EXPECT_EQ(answer["lastTransitionReason"], "disconnect requested");
    EXPECT_FALSE(intent_on_disk().desired_running);
    // Only `desiredRunning` moved: node, type and context stay.
    EXPECT_EQ(intent_on_disk().active_node_id, "a");
    EXPECT_EQ(sealed_store::load_active_node_context().value(), vless_node("a"));
    EXPECT_EQ(host_starts, 2);

    auto guard = diagnostics->lock();
    EXPECT_EQ(diagnostics->sequence, (std::vector<std::string>{
                                         "kernel.connect_proxy.request",
                                         "runtime.snapshot: kernel.connect_runtime.intent_staged",
                                         "runtime.intent_stage_hydrate",
                                         "runtime.snapshot: kernel.connect_runtime.accepted",
                                         "kernel.disconnect_runtime.request",
                                         "runtime.snapshot: kernel.disconnect_runtime.intent_staged",
                                         "runtime.intent_stage_hydrate",
                                         "runtime.snapshot: kernel.disconnect_runtime.accepted",
                                     }));
    EXPECT_EQ(diagnostics->events[0].message, "Connect system proxy requested");
    EXPECT_TRUE(diagnostics->events[0].details.is_object() && diagnostics->events[0].details.empty());
    EXPECT_FALSE(diagnostics->events[0].must_write);
    EXPECT_EQ(diagnostics->events[2].message, "Disconnect runtime requested");
}

// A press whose host cannot be started ends there: the page gets a code it
// words in the person's language, the request is withdrawn and the state shown
// is off, so the card waits on nothing; the launcher's text is in the trace.
TEST_F(RuntimeCommandDispatch, APressWhoseHostCannotStartEndsOffWithACodeForThePage) {
    struct Case {
        const char* name;
        Error launch;
        const char* code;
    };
    const Case cases[] = {
        {"no acknowledgement",
         fail("timed out waiting for runtime host launch acknowledgement after 45000 ms owner=Available "
              "marker=live(pid=4321) launch_attempts=0 child=not-launched"),
         "runtime_host_launch_failed"},
        {"prompt declined",
         fail("failed to launch elevated runtime host: The operation was canceled by the user. (os error 1223)", 1223),
         "runtime_host_launch_declined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launch_failure = c.launch;
        const std::size_t earlier = runtime_payloads().size();
        const auto before = intent_on_disk();
        ASSERT_FALSE(before.desired_running);
        const std::string answer = call("toggle_runtime", json{{"expectedIntentRevision", before.revision}});
        EXPECT_EQ(answer, std::string("failed: ") + c.code);
        // Staged, then withdrawn: two revisions on, not wanted any more.
        const auto after = intent_on_disk();
        EXPECT_EQ(after.revision, before.revision + 2);
        EXPECT_FALSE(after.desired_running);
        auto payloads = runtime_payloads();
        ASSERT_GT(payloads.size(), earlier);
        auto last = json::parse(payloads.back());
        EXPECT_EQ(last["runtimeStatus"], "off");
        EXPECT_EQ(last["runtimeUiPhase"], "off");
        EXPECT_EQ(last["intentRevision"], before.revision + 2);
        EXPECT_EQ(last["lastTransitionReason"], std::string(kHostLaunchFailedReason));
        // The launcher's words are kept where a support engineer reads them.
        EXPECT_TRUE(pyrrox::testing::attempt_history_names("host-launch", c.launch.message))
            << pyrrox::testing::attempt_history_text();
    }
    // A request another press moved on meanwhile is theirs: not withdrawn.
    launch_failure = fail("failed to launch runtime host: No such file or directory (os error 2)", 2);
    during_launch = [] {
        change_state_files([](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.revision += 1;
        });
    };
    const auto before = intent_on_disk();
    EXPECT_EQ(call("toggle_runtime", json{{"expectedIntentRevision", before.revision}}),
              "failed: runtime_host_launch_failed");
    EXPECT_EQ(intent_on_disk().revision, before.revision + 2);
    EXPECT_TRUE(intent_on_disk().desired_running);
}

// A link at the client's folder or its sing-box folder refuses every press
// (nothing is read or written through it); the page gets a code it words in
// the person's language, never the folder's path.
TEST_F(RuntimeCommandDispatch, APressRefusedByALinkAtTheClientsFoldersNamesNoPath) {
    for (const bool inner : {true, false}) {
        SCOPED_TRACE(inner ? "sing-box" : "pyrrox-desktop");
        const std::filesystem::path client = machine.roaming_app_data() / "pyrrox-desktop";
        const std::filesystem::path at = inner ? client / "sing-box" : client;
        const std::filesystem::path outside = machine.root() / (inner ? "outside-inner" : "outside");
        std::filesystem::rename(at, outside);
        std::filesystem::create_directory_symlink(outside, at);
        const std::string answer = call("toggle_runtime");
        EXPECT_EQ(answer, "failed: client_folder_refused");
        EXPECT_EQ(answer.find(at.string()), std::string::npos);
        std::filesystem::remove(at);
        std::filesystem::rename(outside, at);
    }
    EXPECT_EQ(host_starts, 0);
}

// The revision the page shows goes back on disk: another program writes the
// intent two revisions lower, or the data folder is replaced by a fresh one
// (a repair set the old one aside). The press the page makes with the
// revision it shows is taken, and what it writes passes every revision this
// window has known.
TEST_F(RuntimeCommandDispatch, ARevisionThatWentBackOnDiskStopsNoPress) {
    enum class Back { LowerIntentWritten, FreshFolder };
    for (const Back back : {Back::LowerIntentWritten, Back::FreshFolder}) {
        SCOPED_TRACE(back == Back::FreshFolder ? "a fresh folder" : "a lower intent written");
        const auto before = intent_on_disk();
        ASSERT_TRUE(call("toggle_runtime", json{{"expectedIntentRevision", before.revision}}).starts_with("ok: "));
        ASSERT_TRUE(call("toggle_runtime", json{{"expectedIntentRevision", before.revision + 1}}).starts_with("ok: "));
        const std::uint64_t shown = before.revision + 2;
        ASSERT_EQ(intent_on_disk().revision, shown);
        auto paths = runtime_state_store::runtime_state_paths().value();
        if (back == Back::LowerIntentWritten) {
            // Written whole by another program, renamed into place.
            runtime_state::RuntimeIntentV2 lower = intent_on_disk();
            lower.revision = shown - 2;
            std::ofstream(paths.intent.string() + ".other", std::ios::binary) << lower.to_file_text();
            std::filesystem::rename(paths.intent.string() + ".other", paths.intent);
        } else {
            std::filesystem::rename(paths.dir, machine.root() / "sing-box-set-aside");
        }

        const std::string pressed = call("toggle_runtime", json{{"expectedIntentRevision", shown}});
        ASSERT_TRUE(pressed.starts_with("ok: ")) << pressed;
        EXPECT_EQ(json::parse(pressed.substr(4))["intentRevision"], shown + 1);
        EXPECT_EQ(intent_on_disk().revision, shown + 1);
        EXPECT_TRUE(intent_on_disk().desired_running);
        // Off again for the next row.
        ASSERT_TRUE(call("toggle_runtime", json{{"expectedIntentRevision", shown + 1}}).starts_with("ok: "));
    }
}

TEST_F(RuntimeCommandDispatch, ConnectTunTurnsAProxyIntentToTunWithAFrozenPolicy) {
    const std::string answer = call("connect_tun");
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    EXPECT_EQ(json::parse(answer.substr(4))["proxyType"], "tun");
    auto intent = intent_on_disk();
    EXPECT_EQ(intent.proxy_type, ProxyType::Tun);
    EXPECT_TRUE(intent.program_policy_target.has_value());
    EXPECT_EQ((*shared->lock())->proxy_type, ProxyType::Tun);
    auto guard = diagnostics->lock();
    ASSERT_FALSE(diagnostics->events.empty());
    EXPECT_EQ(diagnostics->events[0].key, "kernel.connect_tun.request");
    EXPECT_EQ(diagnostics->events[0].message, "Connect TUN requested");
}

// The intent file names another connection type or mode than the settings
// the page shows (another program wrote it): a press connects with the
// settings', so the card and the connection agree, and a TUN press with the
// page's program target is not refused as a proxy connection.
TEST_F(RuntimeCommandDispatch, APressConnectsWithTheSettingsThePageShowsNotTheIntentFiles) {
    auto policy = program_routing::freeze_program_policy_for_intent();
    ASSERT_TRUE(policy) << policy.error();
    struct Row {
        const char* name;
        ProxyType settings_type;
        ProxyMode settings_mode;
        ProxyType intent_type;
        ProxyMode intent_mode;
        bool with_target;
    };
    const Row rows[] = {
        {"settings TUN with the page's target, intent proxy", ProxyType::Tun, ProxyMode::Global, ProxyType::Proxy,
         ProxyMode::Global, true},
        {"settings proxy, intent TUN", ProxyType::Proxy, ProxyMode::Global, ProxyType::Tun, ProxyMode::Global,
         false},
        {"settings rule, intent global", ProxyType::Proxy, ProxyMode::Rule, ProxyType::Proxy, ProxyMode::Global,
         false},
    };
    for (const Row& row : rows) {
        save_settings(row.settings_type, row.settings_mode);
        change_state_files([&](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.desired_running = false;
            intent.proxy_type = row.intent_type;
            intent.proxy_mode = row.intent_mode;
            intent.program_policy_target.reset();
        });
        {
            // As the view took them from the files at start-up.
            auto view = shared->lock();
            (*view)->proxy_type = row.intent_type;
            (*view)->proxy_mode = row.intent_mode;
        }
        const auto before = intent_on_disk();
        json payload{{"expectedIntentRevision", before.revision}};
        if (row.with_target) payload["programTarget"] = json::parse(policy->serialize());
        const std::string answer = call("toggle_runtime", payload);
        ASSERT_TRUE(answer.starts_with("ok: ")) << row.name << ": " << answer;
        EXPECT_EQ(json::parse(answer.substr(4))["proxyType"], row.settings_type == ProxyType::Tun ? "tun" : "proxy")
            << row.name;
        const auto intent = intent_on_disk();
        EXPECT_TRUE(intent.desired_running) << row.name;
        EXPECT_EQ(intent.revision, before.revision + 1) << row.name;
        EXPECT_EQ(intent.proxy_type, row.settings_type) << row.name;
        EXPECT_EQ(intent.proxy_mode, row.settings_mode) << row.name;
        EXPECT_EQ(intent.program_policy_target.has_value(), row.settings_type == ProxyType::Tun) << row.name;
    }
}

// Another program rewrites settings.json after the page was given Proxy and
// Global: a press still connects with what the page shows, and tells the
// page to read the file again; once it did, the next press uses the file's.
TEST_F(RuntimeCommandDispatch, ASettingsFileChangedOutsideIsShownBeforeAPressUsesIt) {
    settings::forget_settings_shown();
    const std::string shown = call("get_settings");
    ASSERT_TRUE(shown.starts_with("ok: ")) << shown;
    EXPECT_EQ(json::parse(shown.substr(4))["settings"]["proxyType"], "proxy");

    const auto path = settings::settings_file_path().value();
    json file = json::parse(std::ifstream(path));
    file["settings"]["proxyType"] = "tun";
    file["settings"]["proxyMode"] = "rule";  // the revision left as it was
    const auto forged = path.string() + ".forged";
    std::ofstream(forged, std::ios::trunc) << file.dump(2);
    std::filesystem::rename(forged, path);

    auto announcements = [&] {
        std::vector<std::string> told;
        for (const auto& [event, payload] : shell.emitted()) {
            if (event == settings::kSettingsChangedEvent) told.push_back(payload);
        }
        return told;
    };
    auto before = intent_on_disk();
    std::string answer = call("toggle_runtime", json{{"expectedIntentRevision", before.revision}});
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    EXPECT_EQ(json::parse(answer.substr(4))["proxyType"], "proxy");
    EXPECT_EQ(intent_on_disk().proxy_type, ProxyType::Proxy);
    EXPECT_EQ(intent_on_disk().proxy_mode, ProxyMode::Global);
    EXPECT_EQ(announcements().size(), 1u) << "the page was not told to read the settings again";

    // The page reads them again and shows TUN and Rule; the running
    // connection stays as the person made it.
    const std::string reread = call("get_settings");
    ASSERT_TRUE(reread.starts_with("ok: ")) << reread;
    EXPECT_EQ(json::parse(reread.substr(4))["settings"]["proxyType"], "tun");
    EXPECT_EQ(intent_on_disk().revision, before.revision + 1);
    EXPECT_EQ(intent_on_disk().proxy_type, ProxyType::Proxy);

    // A press after that read uses what the page shows now.
    answer = call("toggle_runtime", json{{"expectedIntentRevision", before.revision + 1}});
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    EXPECT_FALSE(intent_on_disk().desired_running);
    before = intent_on_disk();
    answer = call("toggle_runtime", json{{"expectedIntentRevision", before.revision}});
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    EXPECT_EQ(intent_on_disk().proxy_type, ProxyType::Tun);
    EXPECT_EQ(intent_on_disk().proxy_mode, ProxyMode::Rule);
    EXPECT_EQ(announcements().size(), 1u) << "a file the page shows was announced again";
}

TEST_F(RuntimeCommandDispatch, ADisconnectOfAStoppedRuntimeWritesNothingButStillPublishesAndEnsuresTheHost) {
    const auto before = intent_on_disk();
    ASSERT_FALSE(before.desired_running);
    const std::string answer = call("disconnect_runtime");
    ASSERT_TRUE(answer.starts_with("ok: ")) << answer;
    EXPECT_EQ(json::parse(answer.substr(4))["runtimeStatus"], "disconnecting");
    EXPECT_EQ(intent_on_disk(), before);
    EXPECT_EQ(host_starts, 1);
    EXPECT_EQ(runtime_payloads().size(), 2u);
}

struct RuntimeGuardCase {
    const char* name;
    std::string command;
    std::function<json()> payload;
    std::function<void()> arrange;
    std::string expected;
};

TEST_F(RuntimeCommandDispatch, EachGuardRefusesWithItsTextBeforeAnythingIsWritten) {
    auto policy = program_routing::freeze_program_policy_for_intent();
    ASSERT_TRUE(policy) << policy.error();
    const json target = json::parse(policy->serialize());
    json missing_target = target;
    missing_target["policyRef"] = "7d1f0c2a-5b3e-4c6d-9e8f-0a1b2c3d4e5f";

    auto set_desired = [](bool desired) {
        change_state_files([&](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.desired_running = desired;
        });
    };
    auto revision_below = [] {
        return json{{"expectedIntentRevision", intent_on_disk().revision - 1}};
    };
    auto none = [] { return json::object(); };
    auto nothing = [] {};
    const std::string share = std::string("vless://") + kNodeUuid + "@10.0.0.1:443#leak";
    const std::vector<RuntimeGuardCase> cases = {
        {"stale revision, connecting toggle", "toggle_runtime", revision_below, nothing,
         "program_rules_context_changed"},
        {"stale revision, disconnecting toggle", "toggle_runtime", revision_below,
         [&] { set_desired(true); }, "program_rules_context_changed"},
        {"posture blocked, share link in its text", "connect_tun", none,
         [&] { posture_failure = "kernel at " + share + " is damaged"; },
         "[runtime-gate] startup resource validation failed: kernel at [REDACTED-PROXY-URL] is damaged"},
        {"diagnostics run holds the gate, connect", "toggle_runtime", none,
         [] { operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = true; },
         "diagnostics_runtime_intent_locked"},
        {"diagnostics run holds the gate, disconnect", "disconnect_runtime", none,
         [] { operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = true; },
         "diagnostics_runtime_intent_locked"},
        {"no active node", "toggle_runtime", none,
         [this] { (*shared->lock())->active_node_id.reset(); }, "active node not found"},
        {"proxy with a program target", "toggle_runtime", [&] {
             return json{{"programTarget", target}};
         },
         nothing, "program_rules_requires_tun"},
        {"missing policy", "toggle_runtime", [&] {
             return json{{"programTarget", missing_target}};
         },
         nothing, "program_rules_policy_missing"},
        // Last: an engaged gate stays engaged for the rest of the process.
        {"startup gate closed", "toggle_runtime", none,
         [] {
             local_startup::engage_local_startup_gate();
             local_startup::reset_local_startup_status();
         },
         "local_startup_not_ready"},
    };
    for (const auto& c : cases) {
        set_desired(false);
        (*shared->lock())->active_node_id = "a";
        posture_failure.clear();
        host_starts = 0;
        c.arrange();
        const auto before = intent_on_disk();
        const std::size_t published = runtime_payloads().size();
        EXPECT_EQ(call(c.command, c.payload()), "failed: " + c.expected) << c.name;
        EXPECT_EQ(intent_on_disk(), before) << c.name;
        EXPECT_EQ(host_starts, 0) << c.name;
        EXPECT_EQ(runtime_payloads().size(), published) << c.name;
        EXPECT_EQ(operation_gate::lock_diagnostics_operation_gate()->active_operations, 0u) << c.name;
        operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = false;
    }
    EXPECT_EQ(sealed_store::load_active_node_context().value(), std::nullopt);
}

TEST_F(RuntimeCommandDispatch, AProgramTargetIsReadStrictlyBeforeTheStartupGate) {
    local_startup::engage_local_startup_gate();
    local_startup::reset_local_startup_status();
    const json five = json::array({"ref", "hash", "payload", 3, "op"});
    auto invalid = [](const std::string& reason) {
        return "failed: invalid args `programTarget` for command `toggle_runtime`: " + reason;
    };
    json without_operation = {{"policyRef", "r"}, {"policyHash", "h"}, {"payloadHash", "p"}, {"sourceSavedRevision", 1}};
    const std::string four = call("toggle_runtime", json{{"programTarget", json::array({"ref", "hash", "payload", 3})}});
    EXPECT_TRUE(four.starts_with(invalid(""))) << four;
    const std::string six =
        call("toggle_runtime", json{{"programTarget", json::array({"ref", "hash", "payload", 3, "op", "x"})}});
    EXPECT_TRUE(six.starts_with(invalid(""))) << six;
    const std::string no_operation = call("toggle_runtime", json{{"programTarget", without_operation}});
    EXPECT_TRUE(no_operation.starts_with(invalid(""))) << no_operation;
    EXPECT_NE(no_operation.find("operationId"), std::string::npos) << no_operation;
    EXPECT_TRUE(call("toggle_runtime", json{{"programTarget", "ref"}}).starts_with(invalid("")));
    EXPECT_EQ(call("toggle_runtime", json{{"expectedIntentRevision", json::parse("18446744073709551616")}}),
              "failed: invalid args `expectedIntentRevision` for command `toggle_runtime`: number out of range");
    // Five in order read, and then the closed gate answers.
    EXPECT_EQ(call("toggle_runtime", json{{"programTarget", five}}), "failed: local_startup_not_ready");
}

TEST_F(RuntimeCommandDispatch, AFailedBlockingTaskIsNamedByItsCommand) {
    host_throws = true;
    const std::string toggled = call("toggle_runtime");
    EXPECT_TRUE(toggled.starts_with("failed: toggle_proxy background task failed: ")) << toggled;
    EXPECT_NE(toggled.find("launcher broke"), std::string::npos) << toggled;
    const std::string stopped = call("disconnect_runtime");
    EXPECT_TRUE(stopped.starts_with("failed: disconnect_runtime background task failed: ")) << stopped;
    // The intent written before the host start stays for the host to apply.
    EXPECT_FALSE(intent_on_disk().desired_running);
    EXPECT_EQ(intent_on_disk().active_node_id, "a");
}

}  // namespace
}  // namespace pyrrox::commands::runtime
