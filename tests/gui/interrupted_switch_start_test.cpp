// The start after a window process killed while its cache clear switched the
// web profile: the machine as that process left it (the operation in
// "switchingProfile", signed out, its generation not yet committed, its owner
// gone), then `pyrrox` started as a person starts it. The start-up commits the
// generation and the main window runs on it; the driver's first view is that
// window's page, as a person's first sight is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gui/client_window_test.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"
#include "support/interrupted_profile_switch.h"
#include "support/processes.h"
#include "support/running_copy.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;
namespace fs = std::filesystem;

constexpr const char* kOperation = "b7e3c1d9-4a2f-4e8b-9c6d-1f0a2b3c4d5e";

class InterruptedSwitchStart : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "interrupted-switch-"; }

    cache_clear::CacheClearEnvironment env;
    fs::path generation;
    fs::path original;

    void SetUp() override {
        ClientWindowTest::SetUp();
        env = cache_clear::resolve_cache_clear_environment().value();
        generation = env.local_app_data / cache_clear::kGenerationsFolder / kOperation;
        original = env.local_app_data / cache_clear::kOriginalWebviewFolder;
        // What the killed window's page kept.
        fs::create_directories(original / "localstorage");
        std::ofstream(original / "localstorage" / "kept", std::ios::binary) << "the first profile's data";

        cache_clear::ProcessOwner ended;
        {
            RunningCopy owner(user_dir.path() / "pyrrox-killed");
            ended.pid = owner.pid();
            ended.creation_time = owner.creation_time();
        }
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        store.state_revision = 8;
        store.operation = testing::interrupted_profile_switch(kOperation, ended);
        const fs::path state = cache_clear::cache_clear_state_path(env.roaming_app_data);
        fs::create_directories(state.parent_path());
        std::ofstream(state, std::ios::binary) << store.serialize();
        // The purge would retire the first profile 2 s after ready, in the middle of the checks.
        extra_environment = {{"PYRROX_DISABLE_CACHE_PURGE", "1"}};
    }
};

TEST_F(InterruptedSwitchStart, TheDriversFirstViewIsTheMainWindowOnTheCommittedGeneration) {
    step("start");
    ASSERT_NO_FATAL_FAILURE(start_program(
        pyrrox_executable(), {"--test-setting", "service.endpoint=" + service->base_url(), "--test-setting",
                              "service.root=" + service->ca_pem(), "--test-setting",
                              std::string("device.signing_constant=") + kDeviceSigning}));

    step("the first view");
    // No switch to another window: what the session holds from its start is the main page.
    auto handles = session->window_handles();
    ASSERT_TRUE(handles) << handles.error();
    EXPECT_EQ(handles->size(), 1u);
    ASSERT_EQ(run("return window.location.href;"), "pyrrox-app://localhost/index.html") << "the driver's first view";
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    ASSERT_NO_FATAL_FAILURE(shot("home"));

    step("the store and the profiles");
    const cache_clear::Store after = cache_clear::read_cache_clear_state(env).value().store;
    ASSERT_TRUE(after.operation);
    EXPECT_EQ(after.operation->phase, cache_clear::CacheClearPhase::Completed);
    EXPECT_FALSE(after.operation->worker_active);
    EXPECT_EQ(after.active_profile, std::optional<std::string>(kOperation));
    // The page's data lands in the committed generation; the first profile keeps only its own.
    EXPECT_TRUE(wait_until([&] { return fs::is_directory(generation) && !fs::is_empty(generation); },
                           std::chrono::seconds(20)))
        << generation;
    std::vector<std::string> first_profile;
    for (const auto& entry : fs::recursive_directory_iterator(original)) {
        first_profile.push_back(fs::relative(entry.path(), original).string());
    }
    std::sort(first_profile.begin(), first_profile.end());
    EXPECT_EQ(first_profile, (std::vector<std::string>{"localstorage", "localstorage/kept"}));
}

}  // namespace
}  // namespace pyrrox::testing
