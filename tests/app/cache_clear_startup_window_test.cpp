// The start after a cache clear in the real window: `pyrrox --test-automation`
// on an X display, driven through WebDriver, on a machine left as a
// successful clear leaves it (the operation in "restartRequested" on its own
// generation, its owner ended) with a runtime intent still desired running.
// The start-up completes the operation, republishes it for the page, runs the
// main window on the new generation and resets the intent cold.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/running_copy.h"
#include "support/shell_probe_session.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kOperation = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";

class CacheClearStartupWindow : public ShellProbeTest {
protected:
    cache_clear::CacheClearEnvironment env;
    fs::path generation;
    runtime_state_store::RuntimeStatePaths runtime_paths;

    void SetUp() override {
        env = cache_clear::resolve_cache_clear_environment().value();
        generation = env.local_app_data / cache_clear::kGenerationsFolder / kOperation;
        fs::create_directories(generation);

        // The worker's process, gone by now.
        cache_clear::ProcessOwner ended;
        {
            RunningCopy owner(user_dir.path() / "pyrrox-old");
            ended.pid = owner.pid();
            ended.creation_time = owner.creation_time();
        }
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        store.state_revision = 9;
        store.active_profile = kOperation;
        cache_clear::StoredOperation op;
        op.id = kOperation;
        op.owner = ended;
        op.phase = cache_clear::CacheClearPhase::RestartRequested;
        op.worker_active = true;
        op.auth_revision = 2;
        op.auth_cleared = true;
        op.started_at = "2025-03-04T05:06:07+00:00";
        op.restart_requested_at = op.updated_at = "2025-03-04T05:06:20+00:00";
        store.operation = op;
        const fs::path state = cache_clear::cache_clear_state_path(env.roaming_app_data);
        fs::create_directories(state.parent_path());
        std::ofstream(state, std::ios::binary) << store.serialize();

        runtime_paths = runtime_state_store::runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" /
                                                                    "sing-box");
        ASSERT_TRUE(runtime_state_store::create_runtime_state_dir(runtime_paths));
        runtime_state::RuntimeIntentV2 intent;
        intent.revision = 5;
        intent.desired_running = true;
        intent.updated_at = "2025-03-04T05:06:00Z";
        runtime_state::RuntimeSnapshotV2 snapshot;
        snapshot.applied_intent_revision = 5;
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(runtime_paths.intent, intent));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(runtime_paths.snapshot, snapshot));

        // The purge (the end-to-end clear's test) would change the store and
        // the published record 2 s after ready, in the middle of the checks.
        extra_environment = {{"PYRROX_DISABLE_CACHE_PURGE", "1"}};
        ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable()));
        auto switched = session->switch_to_window_where(kMainPageCondition);
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
    }
};

TEST_F(CacheClearStartupWindow, TheInterruptedClearEndsCompletedAndTheWindowRunsOnItsGeneration) {
    const json status = wait_for_startup_end();
    ASSERT_EQ(status.value("phase", ""), "ready") << status.dump();

    const cache_clear::Store after = cache_clear::read_cache_clear_state(env).value().store;
    ASSERT_TRUE(after.operation);
    EXPECT_EQ(after.operation->phase, cache_clear::CacheClearPhase::Completed);
    EXPECT_FALSE(after.operation->worker_active);
    EXPECT_EQ(after.active_profile, kOperation);

    const json republished = invoke("get_cache_clear_status");
    ASSERT_EQ(republished.value("ok", false), true) << republished.dump();
    const json& value = republished["value"];
    EXPECT_EQ(value.value("operationId", ""), kOperation) << value.dump();
    EXPECT_EQ(value.value("generation", -1), 0) << value.dump();
    EXPECT_EQ(value.value("phase", ""), "completed") << value.dump();
    EXPECT_EQ(value.value("workerActive", true), false) << value.dump();
    EXPECT_EQ(value.value("canRetry", false), true) << value.dump();
    EXPECT_EQ(value.value("revision", 0), after.state_revision) << value.dump();

    // The main window's web data lands in the generation's folder.
    EXPECT_TRUE(wait_until([&] { return !fs::is_empty(generation); }, std::chrono::seconds(20))) << generation;
    EXPECT_FALSE(fs::exists(env.local_app_data / cache_clear::kOriginalWebviewFolder));

    // The intent left running was reset by the cold-start reset.
    std::ifstream intent_file(runtime_paths.intent, std::ios::binary);
    const json intent = json::parse(intent_file, nullptr, false);
    EXPECT_EQ(intent.value("desiredRunning", true), false) << intent.dump();
    EXPECT_EQ(intent.value("revision", 0), 6) << intent.dump();

    // The report: the store read, then the profile ready.
    const auto report_path = machine.roaming_app_data() / "pyrrox-desktop" / "startup-report.json";
    json report;
    wait_until(
        [&] {
            std::ifstream in(report_path, std::ios::binary);
            report = json::parse(in, nullptr, false);
            return report.is_object() && report.value("phase", "") == "ready";
        },
        std::chrono::seconds(10));
    std::vector<std::string> seen;
    for (const auto& event : report["events"]) {
        seen.push_back(event["stage"].get<std::string>() + "/" + event["code"].get<std::string>());
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "metadata/readable"), seen.end()) << report.dump();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "profile/ready"), seen.end()) << report.dump();
    keep_screenshot("cache-clear-startup.png");
}

}  // namespace
}  // namespace pyrrox::testing
