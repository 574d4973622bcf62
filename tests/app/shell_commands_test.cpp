// The shell's small commands through the dispatcher on the recording shell.
#include "app/dispatcher/shell_commands.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/dispatcher/dispatcher.h"
#include "platform/known_folders.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/progress/publication.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "support/build_paths.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/settings/settings_store.h"
#include "support/fake_desktop_shell.h"
#include "support/startup_report_quiet.h"

namespace pyrrox::app::dispatcher {
namespace {

using nlohmann::json;
using testing::FakeDesktopShell;

constexpr const char* kShellCommandsPage = "pyrrox-app://localhost/index.html";

class ShellCommandDispatch : public ::testing::Test {
protected:
    // The shared state is the only one registered in this fixture. The handler is installed last,
    // once the state it may look up is there.
    ShellCommandDispatch() {
        states.manage(shared, "SharedState");
        shell.set_invoke_handler(invoke_handler(app));
    }

    // The payload defaults to an empty object for commands called without arguments. The result
    // reads "ok: " or "failed: " followed by the body, or "no answer" when the wait runs out.
    std::string call(const std::string& command, platform::InvokePayload payload = json::object()) {
        auto answer = shell.invoke("main", command, std::move(payload), kShellCommandsPage);
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    testing::StartupReportMachine quiet_machine;
    // A reference into `quiet_machine`, so it has to be declared after it.
    testing::TempMachine& machine = quiet_machine.machine;
    FakeDesktopShell shell;
    std::shared_ptr<runtime_state::SharedState> shared = std::make_shared<runtime_state::SharedState>();
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle app{shell, states, tasks, blocking};
};

// The flag is read through a free function and doesn't belong to the fixture. The test therefore
// expects it false at first and sets it back to false at the end.
TEST_F(ShellCommandDispatch, TheQuitBridgeKeepsItsValueWhenTheArgumentIsNotABoolean) {
    EXPECT_FALSE(program_routing_quit_bridge_ready());
    EXPECT_EQ(call("set_program_routing_quit_bridge", json{{"ready", true}}), "ok: null");
    EXPECT_TRUE(program_routing_quit_bridge_ready());
    EXPECT_EQ(call("set_program_routing_quit_bridge", json{{"ready", nullptr}}),
              "failed: invalid args `ready` for command `set_program_routing_quit_bridge`: invalid type: null, "
              "expected a boolean");
    EXPECT_EQ(call("set_program_routing_quit_bridge", json::object()),
              "failed: invalid args `ready` for command `set_program_routing_quit_bridge`: command "
              "set_program_routing_quit_bridge missing required key ready");
    // Neither the null nor the missing key counted as false: the value set before the two refused
    // calls is still there.
    EXPECT_TRUE(program_routing_quit_bridge_ready());
    EXPECT_EQ(call("set_program_routing_quit_bridge", json{{"ready", false}}), "ok: null");
    EXPECT_FALSE(program_routing_quit_bridge_ready());
}

TEST_F(ShellCommandDispatch, ADeclinedElevationAnswersTheShellsCodeAndTheApplicationStays) {
    machine.set("elevationPrompt", "decline");
    EXPECT_EQ(call("elevate_and_relaunch_app"), "failed: ShellExecuteW runas failed code=5");
    // No exit code means no exit was asked for: after a declined prompt this process has to go on
    // running.
    EXPECT_EQ(shell.exit_code(), std::nullopt);
    EXPECT_EQ(call("is_process_elevated"), "ok: false");
}

TEST_F(ShellCommandDispatch, RecordsOfOtherPartsAreAnsweredInTheirWritersForm) {
    {
        // The inner block releases the lock before the command runs, since `get_device_info` takes
        // the same lock.
        auto view = shared->lock();
        (*view)->device_info.version = "1.1.145";
        (*view)->device_info.device_id = "dev-1";
        (*view)->device_info.live_chat_url = "https://chat.example/";
    }
    EXPECT_EQ(call("get_device_info"),
              R"(ok: {"version":"1.1.145","platform":"win32","deviceId":"dev-1","liveChatUrl":"https://chat.example/"})");
    // No report has been written in this test, so the command answers the not-started form.
    // Comparing with `serialize()` pins the order of the fields as well as their values.
    EXPECT_EQ(call("get_startup_recovery_report"),
              "ok: " + recovery_records::StartupRecoveryReport::not_started().serialize());
    EXPECT_EQ(call("get_probe_results"), "ok: " + runtime_state::ProbeResult{}.serialize());
    EXPECT_EQ(call("get_cache_clear_status"), "ok: null");
    // The unknown member in the payload is ignored and doesn't cause a refusal.
    EXPECT_EQ(call("cache_clear_uses_coordinator", json{{"anything", 1}}), "ok: true");
}

TEST_F(ShellCommandDispatch, TheCacheClearStatusIsTheEventsTextAndTheCurrentOperationOutranksThePublishedOne) {
    namespace progress = cache_clear_progress;
    progress::CacheClearProgress published;
    published.operation_id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    published.phase = cache_clear::CacheClearPhase::Completed;
    published.started_at = published.updated_at = "2025-03-04T05:06:07+00:00";
    progress::store_published_cache_clear_progress(published);
    // With no current operation the stored progress is answered, in exactly its serialized text.
    EXPECT_EQ(call("get_cache_clear_status"), "ok: " + published.serialize());

    progress::CacheClearProgress started = published;
    // A different operation id makes it visible which of the two records a later answer comes
    // from.
    started.operation_id = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";
    started.generation = 1;
    started.revision = 1;
    started.phase = cache_clear::CacheClearPhase::Preparing;
    started.worker_active = true;
    auto handle = std::make_shared<progress::CacheClearOperationHandle>(
        started, std::chrono::steady_clock::now() + std::chrono::seconds(5), progress::cache_clear_publisher(shell));
    // The slot's lock is a temporary that ends with this statement, so it is no longer held when
    // the stage begins below.
    progress::lock_cache_clear_operation_slot().handle() = handle;
    ASSERT_TRUE(progress::begin_cache_clear_stage(*handle, cache_clear::CacheClearPhase::Inspecting, 5));
    // Finishing with an error publishes the failed phase, the second of the two events checked
    // below.
    progress::finish_cache_clear_operation(*handle, progress::cache_clear_error("network_unknown", "no answer"));

    const auto emitted = shell.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1].first, "cache-clear-progress");
    // Byte for byte what the page hears, also after the operation ended.
    EXPECT_EQ(call("get_cache_clear_status"), "ok: " + emitted[1].second);
    EXPECT_EQ(json::parse(emitted[1].second)["recoveryFailure"], nullptr);
    EXPECT_EQ(json::parse(emitted[1].second)["phase"], "failed");
}

TEST_F(ShellCommandDispatch, GetSettingsAnswersTheStoredSettingsAndCarriesThemIntoTheIntent) {
    settings::SettingsSnapshot stored;
    stored.revision = 3;
    stored.settings.language = "de-DE";
    stored.settings.proxy_type = runtime_state::ProxyType::Proxy;
    stored.settings.proxy_mode = runtime_state::ProxyMode::Rule;
    stored.settings.kill_switch_enabled = true;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the command reads it.
    std::ofstream(settings::settings_file_path().value(), std::ios::binary) << stored.to_file_text();

    settings::SettingsSnapshot answered = stored;
    // The stored kill switch is on but the answer has it off; the other settings come back as
    // stored.
    answered.settings.kill_switch_enabled = false;
    EXPECT_EQ(call("get_settings"), "ok: " + answered.serialize());
    auto intent = runtime_state_store::prepare_runtime_state_dir();
    ASSERT_TRUE(intent) << intent.error();
    // Reading the settings also brought the intent up to date: it now carries revision 3 and the
    // stored proxy type and mode.
    EXPECT_EQ(intent->settings_revision, 3u);
    EXPECT_EQ(intent->proxy_type, runtime_state::ProxyType::Proxy);
    EXPECT_EQ(intent->proxy_mode, runtime_state::ProxyMode::Rule);

    // A damaged file is kept aside and the defaults answer, naming where it went.
    std::ofstream(settings::settings_file_path().value(), std::ios::binary) << "{\"revision\": ";
    const std::string recovered = call("get_settings");
    ASSERT_TRUE(recovered.starts_with("ok: ")) << recovered;
    const json answer = json::parse(recovered.substr(4));
    // Revision 0 shows that the defaults answered and not the revision 3 that was stored earlier.
    EXPECT_EQ(answer["revision"], 0);
    const auto kept = platform::Path(answer["damagedSettingsKeptAs"].get<std::string>());
    std::ifstream in(kept, std::ios::binary);
    // The kept file holds the damaged text byte for byte, so nothing of the user's file is lost.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"revision\": ");
}

TEST_F(ShellCommandDispatch, APoisonedSharedStateFailsTheDeviceInfo) {
    try {
        // The view has to be alive when the exception is thrown: unwinding destroys it with the
        // exception in flight, which poisons the state. The catch block swallows the exception so
        // that the test can go on to the call.
        auto view = shared->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(call("get_device_info"), "failed: failed to lock shared state");
}

TEST_F(ShellCommandDispatch, TheStatusCommandAcknowledgesOnlyTheCurrentNonceFromTheMainWindow) {
    local_startup::engage_local_startup_gate();
    local_startup::reset_local_startup_status();
    // Taken after the reset and reused for the later comparisons, so these also show that neither
    // the nonce nor its acknowledgement changes the status text.
    const std::string status =
        "ok: " + local_startup::serialize_local_startup_status(local_startup::snapshot_local_startup_status());
    EXPECT_NE(status.find(R"("phase":"preparing")"), std::string::npos);
    local_startup::set_startup_view_nonce(std::string("nonce-7"));

    EXPECT_EQ(call("get_local_startup_status", json{{"viewNonce", 7}}),
              "failed: invalid args `viewNonce` for command `get_local_startup_status`: invalid type: integer `7`, "
              "expected a string");
    EXPECT_EQ(call("get_local_startup_status"), status);
    // A wrong nonce isn't an error. The caller gets the same status, and only the acknowledgement
    // stays off.
    EXPECT_EQ(call("get_local_startup_status", json{{"viewNonce", "nonce-8"}}), status);
    EXPECT_FALSE(local_startup::startup_view_acknowledged());
    // The document viewer may not ask at all.
    auto viewer = shell.invoke("document-viewer", "get_local_startup_status", json{{"viewNonce", "nonce-7"}},
                               "pyrrox-app://localhost/document-viewer");
    // The viewer sends the right nonce, so its refusal rests on the calling window and page, and
    // the refused call must not acknowledge either.
    ASSERT_TRUE(viewer->wait());
    EXPECT_FALSE(viewer->ok());
    EXPECT_FALSE(local_startup::startup_view_acknowledged());
    EXPECT_EQ(call("get_local_startup_status", json{{"viewNonce", "nonce-7"}}), status);
    EXPECT_TRUE(local_startup::startup_view_acknowledged());

    // A retry while the worker runs changes nothing and answers the status.
    EXPECT_EQ(call("retry_local_startup"), status);
}

TEST_F(ShellCommandDispatch, TheExportAnswersThePathOfANewFile) {
    local_startup::record_startup_event("network", "ready", std::chrono::milliseconds(1));
    const auto answer = call("export_local_startup_report");
    ASSERT_TRUE(answer.starts_with("ok: \"")) << answer;
    // Cutting four characters leaves the opening quote in place, so the parser sees a whole JSON
    // string and undoes its escapes.
    const auto path = platform::Path(json::parse(answer.substr(4)).get<std::string>());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(path.parent_path(), platform::known_folder_path(platform::KnownFolder::Downloads).value());
}

TEST_F(ShellCommandDispatch, TheSecurityPostureOfTheBuiltInstallationAndOfACorruptedCopy) {
    // The built folder: the executable's folder with its "binaries".
    kernel_process::set_installation_dir(testing::build_dir());
    const std::string built = call("get_security_posture");
    // `rfind` with position 0 tests for a prefix. The expected text stops at the opening quote of
    // "checkedAt", whose value differs from run to run.
    EXPECT_EQ(built.rfind(R"(ok: {"checked":true,"blocked":false,"findings":[],"checkedAt":")", 0), 0u) << built;

    // A copy whose kernel lost a byte is blocked, naming the finding.
    pyrrox::testing::TempDir copy;
    // The damage is done to a copy, so the built folder stays intact for other tests.
    std::filesystem::copy(testing::build_dir() / "binaries", copy.path() / "binaries",
                          std::filesystem::copy_options::recursive);
    const auto kernel = copy.path() / "binaries" / "sing-box.exe";
    std::filesystem::resize_file(kernel, std::filesystem::file_size(kernel) - 1);
    kernel_process::set_installation_dir(copy.path());
    const std::string corrupted = call("get_security_posture");
    // The expected text ends at "expected=", which leaves the hashes themselves out of the test.
    EXPECT_NE(corrupted.find(R"("blocked":true,"findings":[{"code":"kernel-binary-sha256-mismatch","severity":"high",)"
                             R"("detail":"path=)" + kernel.string() + " expected="),
              std::string::npos)
        << corrupted;

    // Without its licence the copy is blocked for that too.
    std::filesystem::remove(copy.path() / "binaries" / "sing-box-LICENSE");
    // The kernel is still one byte short, so this answer can hold several findings; the search
    // asks only that the licence is among them.
    const std::string unlicensed = call("get_security_posture");
    EXPECT_NE(unlicensed.find(R"("code":"missing-sing-box-license")"), std::string::npos) << unlicensed;
    // Cleared before `copy` goes out of scope and its folder is removed, so the setting doesn't
    // keep pointing there.
    kernel_process::set_installation_dir(std::nullopt);
}

}  // namespace
}  // namespace pyrrox::app::dispatcher
