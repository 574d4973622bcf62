// The windows' web profile on the recording shell: the shell is given the
// profile a timely cache-startup reading gives, its one web context (the
// default one) is made on the profile the start-up settled, late reading or
// not, and every window of the start-up and the window commands is on it.
#include "app/gui_profile.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_shell.h"
#include "commands/window/window_commands.h"
#include "foundation/thread.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"
#include "support/interrupted_profile_switch.h"
#include "services/gui/embedded_assets/packed_assets.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/local_startup/startup_report.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktopShell;

// Both the load event and the command carry this one address, so the fake page asks from the
// address it has just loaded.
constexpr const char* kProfilePage = "pyrrox-app://localhost/index.html";
// Serves as the stored active profile and as the folder name below kGenerationsFolder, so expected
// paths are built from the same text.
constexpr const char* kGeneration = "7d3c2b1a-0f9e-4d8c-b7a6-5e4d3c2b1a09";

// A test writes the cache-clear state first, if it needs one, then calls start, which builds the
// AppShell, runs its loop to the end and leaves the recording shell there to be questioned. The
// pools and most started threads are real while the clock and sleeper are fake, so teardown has to
// wait for work that still uses the fixture.
class GuiProfileStart : public ::testing::Test {
protected:
    // `timely`: the reading comes within the wait; otherwise only after it.
    void start(bool timely) {
        AppShellParts parts;
        // Ownership leaves with the returned pointer; fake only borrows the shell and must not be
        // used once app is gone. opened_with keeps the options as they were at opening, before any
        // later decision about the profile.
        parts.open_shell = [this](const platform::DesktopShellOptions& options)
            -> Result<std::unique_ptr<platform::DesktopShell>> {
            opened_with = options;
            auto made = std::make_unique<FakeDesktopShell>();
            (void)made->set_default_data_folder(options.data_folder);
            fake = made.get();
            return std::unique_ptr<platform::DesktopShell>(std::move(made));
        };
        // The body uses the fixture through this, so probe_done is raised as its last step and the
        // destructor looks for it before the members go.
        parts.cache_startup_probe = [this, timely](AnswerSender<CacheStartupAnswer> sender) {
            // A real sleep of 100 ms against a probe_wait of 1 ms brings the answer after the wait
            // has run out; the timely case allows 10 s, so a slow machine does not turn it into a
            // late one.
            if (!timely) std::this_thread::sleep_for(100ms);
            run_cache_startup_probe(std::move(sender));
            probe_done = true;
        };
        parts.probe_wait = timely ? 10s : 1ms;
        parts.generate_context = [] {
            return app_context::generate_app_context(
                std::make_unique<embedded_assets::PackedAssets>(embedded_assets::frontend_table()));
        };
        parts.tasks = &tasks;
        parts.blocking = &blocking;
        // Ends the network phase of the very run it is called with, so the start-up can go on
        // without any network work.
        parts.startup_network_phase = [](std::uint64_t run) {
            local_startup::finish_startup_network_phase_of_run(run, true);
        };
        parts.clock = &time;
        parts.sleeper = &time;
        parts.start_thread = [](std::string name, std::function<void()> body) -> Result<void> {
            // Threads whose names begin with the emitter's text, and the one named exactly
            // cache-purge, are reported as started but their bodies never run. Other names get a
            // real detached thread.
            if (name.rfind("pyrrox-runtime-state-emitter", 0) == 0 || name == "cache-purge") return success();
            return start_detached_thread(std::move(name), std::move(body));
        };
        // The main window's page sends its nonce back once it is there.
        time.on_sleep = [this](std::chrono::nanoseconds) {
            // Called on each sleep of the fake clock: it does nothing until the main window
            // exists, and nothing again once the page's answer was accepted.
            auto main = fake ? fake->window("main") : std::nullopt;
            if (!main || acknowledged) return;
            std::smatch found;
            // The nonce is what stands between the quotes: a script with value:'abc' gives abc in
            // found[1]. A failed assertion here leaves only this callback, not start.
            ASSERT_TRUE(std::regex_search(main->spec.initialization_scripts.at(0), found, std::regex("value:'([^']*)'")));
            fake->inject_page_load("main", platform::WindowEvent::Kind::page_load_finished, kProfilePage);
            auto answer = fake->invoke("main", "get_local_startup_status",
                                       nlohmann::json{{"viewNonce", found[1].str()}}, kProfilePage);
            // Taken from the answer itself, so an unsuccessful call leaves the flag false and the
            // next sleep sends the nonce again.
            acknowledged = answer->wait();
        };
        app = std::make_unique<AppShell>(std::move(parts));
        ASSERT_EQ(app->start({"pyrrox"}), std::nullopt);
        // Has to be read between start and run: the list at the end cannot tell a context made
        // with the shell from one made after the start-up settled the profile.
        contexts_at_start = fake->web_contexts();
        ASSERT_EQ(app->run(), 0);
        ASSERT_TRUE(start_up_settled());
    }
    ~GuiProfileStart() override {
        // Waits about 5 s at most for the probe, then for the start-up worker and the report
        // writer, because the members they may still use are destroyed right after this body.
        for (int i = 0; i < 5000 && !probe_done; ++i) std::this_thread::sleep_for(1ms);
        (void)start_up_settled();
        (void)local_startup::wait_startup_report_writer_idle(std::chrono::seconds(10));
    }
    static bool start_up_settled() {
        // Polls in real time, 10000 times 1 ms, so a stuck worker ends in false after some 10 s
        // instead of a hang. With no worker active the first look already gives true.
        for (int i = 0; i < 10000; ++i) {
            if (!local_startup::snapshot_local_startup_status().worker_active) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // Call it before start, which is when the state file is read. The parent folder is made first
    // because an ofstream creates no folders.
    void write_active_profile(const std::string& id, std::optional<cache_clear::StoredOperation> operation = {}) {
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        store.state_revision = 3;
        store.active_profile = id;
        store.operation = std::move(operation);
        const auto path = cache_clear::cache_clear_state_path(env.roaming_app_data);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << store.serialize();
    }
    std::optional<platform::Path> data_folder_of(const std::string& label) {
        auto window = fake->window(label);
        // A missing window and a window without a folder both give nullopt, so comparing with an
        // expected path fails for either.
        if (!window || !window->spec.data_folder) return std::nullopt;
        return window->spec.data_folder->folder;
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    // The order of these members matters: env is resolved once machine is in place, and app,
    // declared last, is destroyed first, while the pools and the clock it points to still exist.
    cache_clear::CacheClearEnvironment env = *cache_clear::resolve_cache_clear_environment();
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 4, 4, 0, std::chrono::milliseconds(1000)}};
    platform::DesktopShellOptions opened_with;
    FakeDesktopShell* fake = nullptr;
    std::vector<testing::FakeWebContext> contexts_at_start;  // made before the loop ran
    bool acknowledged = false;
    std::atomic<bool> probe_done{false};
    std::unique_ptr<AppShell> app;
};

TEST_F(GuiProfileStart, AnActiveGenerationIsTheDefaultContextsFolderAndEveryWindowsProfile) {
    write_active_profile(kGeneration);
    start(true);
    const platform::Path profile = env.local_app_data / cache_clear::kGenerationsFolder / kGeneration;
    EXPECT_EQ(opened_with.data_folder, std::optional<platform::Path>(profile));
    EXPECT_EQ(local_startup::snapshot_local_startup_status().phase, "ready");
    EXPECT_EQ(data_folder_of("main"), std::optional<platform::Path>(profile));
    EXPECT_EQ(*fake->web_view_data_folder("main"), std::optional<platform::Path>(profile));
    // The whole list is compared, so a second context fails the test even if the first is right;
    // true marks the default context.
    EXPECT_EQ(fake->web_contexts(), (std::vector<testing::FakeWebContext>{{true, profile}}));
    // A profile the start-up keeps has its context made with the shell.
    EXPECT_EQ(contexts_at_start, (std::vector<testing::FakeWebContext>{{true, profile}}));

    // A window opened later by a command is on the same profile.
    ASSERT_TRUE(commands::window::open_document_window(*fake, "Terms", "https://docs.example/terms", "<p>t</p>",
                                                      400, 300));
    EXPECT_EQ(data_folder_of("document-viewer"), std::optional<platform::Path>(profile));
}

TEST_F(GuiProfileStart, WithoutAnActiveProfileTheWindowsRunOnTheOriginalWebViewFolder) {
    // No state file was written, so there is no active profile to find.
    start(true);
    const platform::Path profile = env.local_app_data / cache_clear::kOriginalWebviewFolder;
    EXPECT_EQ(opened_with.data_folder, std::optional<platform::Path>(profile));
    EXPECT_EQ(data_folder_of("main"), std::optional<platform::Path>(profile));
    EXPECT_EQ(fake->web_contexts(), (std::vector<testing::FakeWebContext>{{true, profile}}));
}

TEST_F(GuiProfileStart, ALateReadingStillMakesTheOneWebContextOnTheActiveProfile) {
    write_active_profile(kGeneration);
    start(false);
    // The shell opened before the reading came, with no folder of its own.
    EXPECT_EQ(opened_with.data_folder, std::nullopt);
    // The cache-clear start-up took the late reading and gave the startup view
    // the active profile's folder: the main window, and every window a command
    // opens after it, runs there.
    const platform::Path profile = env.local_app_data / cache_clear::kGenerationsFolder / kGeneration;
    EXPECT_EQ(local_startup::snapshot_local_startup_status().phase, "ready");
    EXPECT_EQ(data_folder_of("main"), std::optional<platform::Path>(profile));
    // write_active_profile creates only the state file's folder, so this one has to come from the
    // start-up.
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    ASSERT_TRUE(commands::window::open_document_window(*fake, "Terms", "https://docs.example/terms", "<p>t</p>",
                                                      400, 300));
    EXPECT_EQ(data_folder_of("document-viewer"), std::optional<platform::Path>(profile));
    // The default context waited for the start-up: it is the one, on that profile.
    EXPECT_EQ(fake->web_contexts(), (std::vector<testing::FakeWebContext>{{true, profile}}));
}

// A clear killed while it switched the profile: the start-up commits the new
// generation, so the shell waits for it to make its one web context there.
TEST_F(GuiProfileStart, AnInterruptedSwitchMakesTheOneWebContextOnlyOnTheCommittedGeneration) {
    constexpr const char* kPending = "2c4e6a80-1b3d-4f5a-9c7e-0d2f4b6a8c1e";
    cache_clear::ProcessOwner owner;
    owner.pid = 4242;
    owner.creation_time = 1234;
    const cache_clear::StoredOperation op = testing::interrupted_profile_switch(kPending, owner);
    // The store still names kGeneration as active while its operation carries kPending, which is
    // the state a switch leaves when it stops before the commit.
    write_active_profile(kGeneration, op);
    start(true);
    EXPECT_EQ(local_startup::snapshot_local_startup_status().phase, "ready");
    EXPECT_EQ(opened_with.data_folder,
              std::optional<platform::Path>(env.local_app_data / cache_clear::kGenerationsFolder / kGeneration));
    // A context made with the shell would be on kGeneration, the folder the shell was opened with,
    // and would stay in the list beside the one on kPending.
    EXPECT_TRUE(contexts_at_start.empty());
    const platform::Path committed = env.local_app_data / cache_clear::kGenerationsFolder / kPending;
    EXPECT_EQ(fake->web_contexts(), (std::vector<testing::FakeWebContext>{{true, committed}}));
    EXPECT_TRUE(fake->window("main")->on_default_context);
}

TEST(GuiProfileSettled, OnlyAStoreWithoutAnOperationOrWithOneEndedAndNoWorkerKeepsItsProfile) {
    using cache_clear::CacheClearPhase;
    struct Case {
        const char* name;
        std::optional<CacheClearPhase> phase;  // none: no operation
        bool worker_active;
        bool settled;
    };
    // Both conditions are needed: Completed with an active worker is not settled, and neither is
    // Settling without one.
    const Case cases[] = {
        {"no operation", std::nullopt, false, true},
        {"completed", CacheClearPhase::Completed, false, true},
        {"failed", CacheClearPhase::Failed, false, true},
        {"completed while its worker ran", CacheClearPhase::Completed, true, false},
        {"switching the profile", CacheClearPhase::SwitchingProfile, true, false},
        {"signing out", CacheClearPhase::ClearingLogin, true, false},
        {"restart requested", CacheClearPhase::RestartRequested, true, false},
        {"settling", CacheClearPhase::Settling, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache_clear::Store store;
        // Without a phase the store keeps no operation at all, and the row's worker_active is not
        // used.
        if (c.phase) {
            store.operation.emplace();
            store.operation->phase = *c.phase;
            store.operation->worker_active = c.worker_active;
        }
        EXPECT_EQ(gui_profile_settled(store), c.settled);
    }
}

}  // namespace
}  // namespace pyrrox::app
