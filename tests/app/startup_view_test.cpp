// The startup view on the recording shell with a fake clock: which windows it
// keeps or makes anew, the nonce it hands the main window's page, app set-up
// once, and the wait for the page's acknowledgement. The set-up step that
// starts it all runs the coordinator over the same shell. Each test runs in
// its own process: the status, the nonce slot and the purge's once-per-process
// start start fresh.
#include "app/startup/startup_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <regex>
#include <thread>

#include "app/main_window.h"
#include "app/startup/startup_setup.h"
#include "app/startup/wait_window.h"
#include "foundation/thread.h"
#include "services/cache_clear/progress/cache_clear_progress.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"
#include "support/interrupted_profile_switch.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/startup_report_quiet.h"

namespace pyrrox::app::startup {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktopShell;

app_context::WindowConfig startup_view_window(std::string label) {
    app_context::WindowConfig config;
    config.label = std::move(label);
    config.url = "index.html";
    config.visible = false;
    return config;
}

// The nonce in a main window's initialization script, or "".
std::string nonce_of(const platform::WindowSpec& spec) {
    static const std::regex script(
        "^Object\\.defineProperty\\(window, '__PYRROX_STARTUP_VIEW', \\{value:'([0-9a-f-]{36})', writable:false, "
        "configurable:false\\}\\);$");
    for (const auto& source : spec.initialization_scripts) {
        std::smatch found;
        if (std::regex_match(source, found, script)) return found[1];
    }
    return "";
}

struct StartupViewFixture {
    testing::StartupReportMachine quiet_machine;
    FakeDesktopShell shell;
    testing::FakeTime time;
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 1, 4, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 1, 4, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle app{shell, states, tasks, blocking};
    std::vector<app_context::WindowConfig> windows{startup_view_window("main"), startup_view_window("second")};
    std::shared_ptr<WaitWindowState> wait = std::make_shared<WaitWindowState>([] {});
    int setups = 0;
    StartupViewParts parts;
    StartupViewMemory memory;
    // What the main window's page does while the view waits: it loads and
    // sends back `answer` (its own nonce when unset).
    bool page_answers = true;
    std::optional<std::string> answer;

    StartupViewFixture() {
        states.manage(std::make_shared<MainWindowShowState>(), "MainWindowShowState");
        (void)shell.run({});
        shell.set_monitors({platform::Monitor{"m", {}, {1920, 1080}, 1, {}, {1920, 1040}}}, 0);
        shell.listen_window("", [this](const platform::WindowEvent& event) {
            show_main_window_once(shell, states, event);
        });
        set_main_window_shown(false);
        parts.app = &app;
        parts.windows = &windows;
        parts.wait_window = wait;
        parts.app_setup = [this](commands::AppHandle& handle, bool recovery) -> Result<void> {
            EXPECT_FALSE(recovery);
            ++setups;
            prepare_main_window(handle.shell);
            return success();
        };
        parts.clock = &time;
        parts.sleeper = &time;
        time.on_sleep = [this](std::chrono::nanoseconds) {
            if (!page_answers || !shell.window("main")) return;
            shell.inject_page_load("main", platform::WindowEvent::Kind::page_load_finished, "pyrrox-app://localhost/");
            (void)local_startup::acknowledge_startup_view("main", answer ? *answer : nonce_of(shell.window("main")->spec));
        };
    }
    Result<void> show(StartupProfile profile = {}) {
        return show_startup_view(parts, profile, memory, time.steady_now() + kStartupViewDeadline);
    }
    std::vector<platform::WindowSpec> made(const std::string& label) {
        std::vector<platform::WindowSpec> found;
        for (const auto& spec : shell.created()) {
            if (spec.label == label) found.push_back(spec);
        }
        return found;
    }
    int count(const std::string& operation) {
        const auto ops = shell.operations();
        return static_cast<int>(std::count(ops.begin(), ops.end(), operation));
    }
};

TEST(StartupView, MakesTheWindowsWithANonceRunsSetUpOnceAndWaitsForTheAcknowledgement) {
    StartupViewFixture f;
    ASSERT_TRUE(f.show());
    ASSERT_EQ(f.made("main").size(), 1u);
    ASSERT_EQ(f.made("second").size(), 1u);
    const auto nonce = nonce_of(f.made("main")[0]);
    EXPECT_EQ(nonce.size(), 36u);
    EXPECT_EQ(nonce[14], '4');  // version 4
    EXPECT_TRUE(nonce_of(f.made("second")[0]).empty());
    EXPECT_FALSE(f.made("main")[0].data_folder);
    EXPECT_EQ(f.setups, 1);
    EXPECT_TRUE(f.memory.app_setup_done);
    EXPECT_TRUE(local_startup::snapshot_local_startup_status().profile_ready);
    EXPECT_TRUE(f.wait->suppressed);
    auto notice = local_startup::read_startup_gate_notice();
    ASSERT_TRUE(notice);
    EXPECT_FALSE(*notice);  // the default profile

    // The same profile with the main window shown and acknowledged: nothing
    // is made, set-up does not run again, and the wait passes at once.
    f.page_answers = false;
    const auto sleeps = f.time.sleeps().size();
    ASSERT_TRUE(f.show());
    EXPECT_EQ(f.shell.created().size(), 2u);
    EXPECT_EQ(f.setups, 1);
    EXPECT_EQ(f.time.sleeps().size(), sleeps);
}

TEST(StartupView, AnotherProfileMakesTheWindowsAnewInItsFolderWithANewNonce) {
    StartupViewFixture f;
    ASSERT_TRUE(f.show());
    const auto first = nonce_of(f.made("main")[0]);
    const int fitted = f.count("set_min_size main logical 922x605");
    EXPECT_EQ(fitted, 1);

    const StartupProfile other{platform::WebViewDataFolder{"/profiles/g2", 7}};
    ASSERT_TRUE(f.show(other));
    EXPECT_EQ(f.count("destroy main"), 1);
    EXPECT_EQ(f.count("destroy second"), 1);
    ASSERT_EQ(f.made("main").size(), 2u);
    const auto remade = f.made("main")[1];
    EXPECT_EQ(remade.data_folder, (platform::WebViewDataFolder{"/profiles/g2", 7}));
    EXPECT_EQ(f.made("second")[1].data_folder, remade.data_folder);
    EXPECT_NE(nonce_of(remade), first);
    // Set-up ran once; the new main window was prepared again.
    EXPECT_EQ(f.setups, 1);
    EXPECT_EQ(f.count("set_min_size main logical 922x605"), 2);
    auto notice = local_startup::read_startup_gate_notice();
    ASSERT_TRUE(notice && *notice);
    EXPECT_EQ((*notice)->path, platform::Path("/profiles/g2"));
    EXPECT_EQ((*notice)->flag, 7);

    // The same folder spelt otherwise, with another flag, is the same profile.
    ASSERT_TRUE(f.show(StartupProfile{platform::WebViewDataFolder{"/profiles//g2", 1}}));
    EXPECT_EQ(f.made("main").size(), 2u);
}

TEST(StartupView, AMainWindowNeverAcknowledgedIsMadeAnewAndALateAnswerOfItCountsForNothing) {
    StartupViewFixture f;
    f.page_answers = false;
    const auto ended = f.show();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "cache_clear_deadline_exceeded");
    EXPECT_FALSE(local_startup::snapshot_local_startup_status().profile_ready);
    EXPECT_FALSE(f.wait->suppressed);
    const auto old_nonce = nonce_of(f.made("main")[0]);

    // The same profile again: the unacknowledged main window goes; the old
    // page's answer does not count for the new one.
    f.page_answers = true;
    f.answer = old_nonce;
    const auto again = f.show();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "cache_clear_deadline_exceeded");
    ASSERT_EQ(f.made("main").size(), 2u);
    EXPECT_NE(nonce_of(f.made("main")[1]), old_nonce);
    EXPECT_FALSE(local_startup::startup_view_acknowledged());

    // Wrong, longer or missing answers count for nothing either.
    for (const std::string& wrong : {std::string("x"), old_nonce + "0", std::string()}) {
        f.answer = wrong;
        ASSERT_FALSE(f.show());
    }
    f.answer.reset();
    ASSERT_TRUE(f.show());
    EXPECT_EQ(f.setups, 1);
}

TEST(StartupView, APassedDeadlineAndABrokenShowStateEndIt) {
    {
        StartupViewFixture f;
        const auto ended = show_startup_view(f.parts, {}, f.memory, f.time.steady_now());
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error(), "cache_clear_deadline_exceeded");
        EXPECT_TRUE(f.shell.created().empty());
    }
    {
        StartupViewFixture f;
        auto* state = f.states.get<MainWindowShowState>();
        try {
            auto held = state->shown.lock();
            throw std::runtime_error("a holder fails");
        } catch (const std::runtime_error&) {
        }
        const auto ended = f.show();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error(), "cache_clear_window_state_failed");
    }
    {
        StartupViewFixture f;
        f.parts.app_setup = [](commands::AppHandle&, bool) -> Result<void> { return fail("no tray"); };
        const auto ended = f.show();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error(), "cache_clear_gui_setup_failed");
        EXPECT_FALSE(f.memory.app_setup_done);
    }
}

// The set-up step with the coordinator over the recording shell. The threads
// it starts are noted; where `keep_coordinator`, the coordinator and the
// "cache-purge" it starts are kept and joined before the shell and the clock
// they use are gone.
struct StartupSetupFixture : StartupViewFixture {
    int closes = 0;
    std::vector<std::string> threads;
    StartupSetupParts setup;
    bool keep_coordinator = false;
    std::mutex started_mutex;
    std::list<std::thread> kept;

    StartupSetupFixture() {
        local_startup::engage_local_startup_gate();
        (void)local_startup::reset_local_startup_status();
        setup.app = &app;
        setup.windows = windows;
        setup.on_close = [this] { ++closes; };
        setup.network_phase = [](std::uint64_t run) { local_startup::finish_startup_network_phase_of_run(run, true); };
        setup.app_setup = parts.app_setup;
        setup.clock = &time;
        setup.sleeper = &time;
        setup.start_thread = [this](std::string name, std::function<void()> body) -> Result<void> {
            std::lock_guard lock(started_mutex);
            threads.push_back(name);
            if (keep_coordinator && (name == "cache-purge" || name == "cache-startup-worker")) {
                kept.emplace_back(std::move(body));
                return success();
            }
            // A purge started by a coordinator nobody joins could outlive the
            // fixture: it is noted, not run (the purge has tests of its own).
            if (name == "cache-purge") return success();
            return start_detached_thread(std::move(name), std::move(body));
        };
    }
    ~StartupSetupFixture() { join_kept(); }

    // In the order started: a coordinator kept ends at ready, after it
    // started the purge, if at all.
    void join_kept() {
        for (auto it = kept.begin();;) {
            {
                std::lock_guard lock(started_mutex);
                if (it == kept.end()) return;
            }
            if (it->joinable()) it->join();
            std::lock_guard lock(started_mutex);
            ++it;
        }
    }
    int started(std::string_view name) {
        std::lock_guard lock(started_mutex);
        return static_cast<int>(std::count(threads.begin(), threads.end(), name));
    }
    bool settles_at(std::string_view phase) {
        for (int i = 0; i < 5000; ++i) {
            const auto status = local_startup::snapshot_local_startup_status();
            if (status.phase == phase && !status.worker_active) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

TEST(StartupSetup, AnAcknowledgedViewEndsReadyAndClosesTheWaitWindowWithoutEndingTheApplication) {
    StartupSetupFixture f;
    ASSERT_TRUE(run_startup_setup(f.setup));
    f.shell.run_posted();  // the wait window is made on the main loop
    ASSERT_TRUE(f.settles_at("ready"));
    EXPECT_TRUE(local_startup::check_local_startup_ready());
    f.shell.run_posted();
    // Closed for ready: destroyed if it was made at all (the coordinator may
    // have been quicker than the main loop), never shown, nothing ended.
    EXPECT_TRUE(current_wait_window_state()->closed);
    if (const auto made = f.shell.status_window()) {
        EXPECT_TRUE(made->destroyed);
        EXPECT_EQ(made->shows, 0);
    }
    EXPECT_EQ(f.closes, 0);
    std::vector<std::string> seen;
    for (const auto& event : local_startup::snapshot_local_startup_status().events) {
        seen.push_back(event.stage + "/" + event.code);
    }
    // The cache-clear start-up found the store readable, then the view ready.
    EXPECT_EQ(seen, (std::vector<std::string>{"metadata/readable", "profile/ready"}));
}

TEST(StartupSetup, WithoutAnAcknowledgementItEndsLimitedWithRetryAndTheCloseBoxEndsTheApplication) {
    StartupSetupFixture f;
    f.page_answers = false;
    f.shell.set_monitors({}, std::nullopt);
    ASSERT_TRUE(run_startup_setup(f.setup));
    f.shell.run_posted();
    ASSERT_TRUE(f.settles_at("limited"));
    const auto status = local_startup::snapshot_local_startup_status();
    EXPECT_TRUE(status.can_retry);
    ASSERT_FALSE(status.events.empty());
    EXPECT_EQ(status.events.back().stage, "profile");
    EXPECT_EQ(status.events.back().code, "cache_clear_deadline_exceeded");
    // The main window exists: the coordinator does not show the wait window at
    // once; its own delayed show does, after four seconds.
    f.shell.run_posted();
    EXPECT_FALSE(f.shell.status_window()->visible);
    // The four seconds pass on the test's clock: the coordinator's own sleeps
    // may have advanced it before or after the delayed show was armed.
    f.time.advance(kWaitWindowDelayedShow);
    f.shell.tick_status_window();
    f.shell.run_posted();
    EXPECT_TRUE(f.shell.status_window()->visible);
    EXPECT_TRUE(f.shell.status_window()->enabled[0]);

    f.shell.close_status_window();
    EXPECT_EQ(f.closes, 1);
}

TEST(StartupSetup, NoWindowsRunSetUpAtOnceAndNoCoordinatorThreadIsFatal) {
    {
        StartupSetupFixture f;
        f.setup.windows.clear();
        bool recovery = false;
        f.setup.app_setup = [&](commands::AppHandle&, bool with_recovery) -> Result<void> {
            recovery = with_recovery;
            return success();
        };
        ASSERT_TRUE(run_startup_setup(f.setup));
        EXPECT_TRUE(recovery);
        f.shell.run_posted();
        EXPECT_FALSE(f.shell.status_window());
        EXPECT_EQ(local_startup::snapshot_local_startup_status().phase, "preparing");
    }
    {
        StartupSetupFixture f;
        f.setup.start_thread = [&](std::string name, std::function<void()>) -> Result<void> {
            f.threads.push_back(name);
            return fail("no threads");
        };
        const auto set_up = run_startup_setup(f.setup);
        ASSERT_FALSE(set_up);
        EXPECT_EQ(set_up.error(), "cache_clear_startup_worker_failed");
        EXPECT_EQ(f.threads, (std::vector<std::string>{"startup-local-actions", "cache-startup-worker"}));
        const auto events = local_startup::snapshot_local_startup_status().events;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, "startup_export_worker_unavailable");
    }
}

// A start after a clear: its operation completed on the generation it made,
// and the web view's original folder retired with its data in it.
struct RetiredFolderStart : StartupSetupFixture {
    static constexpr const char* kGeneration = "7d2e4f10-8a3b-4c5d-9e6f-0a1b2c3d4e5f";
    cache_clear::CacheClearEnvironment env = cache_clear::resolve_cache_clear_environment().value();
    std::filesystem::path retired = env.local_app_data / cache_clear::kOriginalWebviewFolder;

    RetiredFolderStart() {
        keep_coordinator = true;
        std::filesystem::create_directories(env.local_app_data / cache_clear::kGenerationsFolder / kGeneration);
        std::filesystem::create_directories(retired / "Cache");
        std::ofstream(retired / "Cache" / "data", std::ios::binary) << "old web data";
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        store.state_revision = 7;
        store.active_profile = kGeneration;
        cache_clear::StoredOperation op;
        op.id = kGeneration;
        op.owner.pid = 4242;
        op.owner.creation_time = 1234;
        op.phase = cache_clear::CacheClearPhase::Completed;
        op.auth_revision = 2;
        op.auth_cleared = true;
        op.started_at = "2025-03-04T05:06:07+00:00";
        op.restart_requested_at = op.updated_at = "2025-03-04T05:06:20+00:00";
        store.operation = op;
        cache_clear::RetiredTarget target;
        target.target = cache_clear::Target::of(cache_clear::TargetKind::OriginalWebview);
        target.identity = cache_clear::read_directory_identity(retired).value().value();
        target.operation_id = kGeneration;
        store.retired_targets = {target};
        const auto state = cache_clear::cache_clear_state_path(env.roaming_app_data);
        std::filesystem::create_directories(state.parent_path());
        std::ofstream(state, std::ios::binary) << store.serialize();
    }
    cache_clear::Store store() { return cache_clear::read_cache_clear_state(env).value().store; }
};

TEST(StartupSetup, ReadyStartsThePurgeOfTheRetiredFolderOnTheStartUpsClock) {
    ::unsetenv("PYRROX_DISABLE_CACHE_PURGE");
    RetiredFolderStart f;
    ASSERT_TRUE(run_startup_setup(f.setup));
    f.shell.run_posted();
    ASSERT_TRUE(f.settles_at("ready"));
    f.join_kept();

    EXPECT_EQ(f.started("cache-purge"), 1);
    EXPECT_FALSE(std::filesystem::exists(f.retired));
    const auto after = f.store();
    EXPECT_TRUE(after.retired_targets.empty());
    ASSERT_TRUE(after.last_purge);
    EXPECT_EQ(after.last_purge->round, 1u);
    EXPECT_FALSE(after.last_purge->worker_active);
    EXPECT_EQ(after.last_purge->remaining_targets, 0u);
    EXPECT_EQ(after.last_purge->deleted, 3u);  // the file, its folder and the retired folder
    EXPECT_EQ(after.last_purge->last_error, std::nullopt);
    // Round 1 waited its 2 s on the test's sleeper, and the page heard every status.
    const auto sleeps = f.time.sleeps();
    EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), std::chrono::seconds{2}), sleeps.end());
    std::vector<cache_clear::PurgeStatus> heard;
    for (const auto& [event, payload] : f.shell.emitted()) {
        if (event != "cache-clear-progress") continue;
        auto record = cache_clear_progress::CacheClearProgress::deserialize(payload);
        if (record && record->purge) heard.push_back(*record->purge);
    }
    ASSERT_EQ(heard.size(), 4u);  // the round's start, the target, the round's end, the end
    EXPECT_EQ(heard.back(), *after.last_purge);
}

TEST(StartupSetup, ThePurgeVariableEvenEmptyKeepsThePurgeFromStarting) {
    ::setenv("PYRROX_DISABLE_CACHE_PURGE", "", 1);
    RetiredFolderStart f;
    ASSERT_TRUE(run_startup_setup(f.setup));
    f.shell.run_posted();
    ASSERT_TRUE(f.settles_at("ready"));
    f.join_kept();
    ::unsetenv("PYRROX_DISABLE_CACHE_PURGE");

    EXPECT_EQ(f.started("cache-startup-worker"), 1);
    EXPECT_EQ(f.started("cache-purge"), 0);
    EXPECT_TRUE(std::filesystem::exists(f.retired / "Cache" / "data"));
    const auto after = f.store();
    EXPECT_EQ(after.retired_targets.size(), 1u);
    EXPECT_FALSE(after.last_purge);
}

// A start after a window process killed while it switched the profile: the
// operation's generation not yet committed, the shell started on the profile
// of the start (the web view's original folder, as the app gives it).
struct InterruptedSwitchStart : StartupSetupFixture {
    static constexpr const char* kGeneration = "3a9c5e71-2b4d-4f6a-8c1e-9d0b7a5f3e21";
    cache_clear::CacheClearEnvironment env = cache_clear::resolve_cache_clear_environment().value();
    std::filesystem::path generation = env.local_app_data / cache_clear::kGenerationsFolder / kGeneration;
    std::filesystem::path original = env.local_app_data / cache_clear::kOriginalWebviewFolder;

    InterruptedSwitchStart() {
        setup.profile_folder = original;
        (void)shell.set_default_data_folder(original);
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        store.state_revision = 5;
        cache_clear::ProcessOwner owner;
        owner.pid = 4242;
        owner.creation_time = 1234;
        store.operation = testing::interrupted_profile_switch(kGeneration, owner);
        const auto state = cache_clear::cache_clear_state_path(env.roaming_app_data);
        std::filesystem::create_directories(state.parent_path());
        std::ofstream(state, std::ios::binary) << store.serialize();
    }
    cache_clear::Store store() { return cache_clear::read_cache_clear_state(env).value().store; }
};

TEST(StartupSetup, AnInterruptedSwitchOpensTheOneWebContextOnTheCommittedGeneration) {
    InterruptedSwitchStart f;
    ASSERT_TRUE(run_startup_setup(f.setup));
    f.shell.run_posted();
    ASSERT_TRUE(f.settles_at("ready"));
    const auto after = f.store();
    ASSERT_TRUE(after.operation);
    EXPECT_EQ(after.operation->phase, cache_clear::CacheClearPhase::Completed);
    EXPECT_EQ(after.active_profile, std::optional<std::string>(InterruptedSwitchStart::kGeneration));

    // The default context, the one an automation client drives, was made on
    // the committed generation, and it is the only one: the main window is on it.
    const std::vector<testing::FakeWebContext> one{{true, f.generation}};
    EXPECT_EQ(f.shell.web_contexts(), one);
    const auto main = f.shell.window("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->on_default_context);
    EXPECT_EQ(*f.shell.web_view_data_folder("main"), std::optional<platform::Path>(f.generation));
    EXPECT_TRUE(f.shell.window("second")->on_default_context);
}

TEST(StartupSetup, AnUncommittedGenerationHoldingFilesFailsBeforeAnyWebContextAndTheWaitWindowOffersRetry) {
    InterruptedSwitchStart f;
    std::filesystem::create_directories(f.generation);
    std::ofstream(f.generation / "planted", std::ios::binary) << "x";
    ASSERT_TRUE(run_startup_setup(f.setup));
    f.shell.run_posted();
    ASSERT_TRUE(f.settles_at("limited"));
    const auto status = local_startup::snapshot_local_startup_status();
    ASSERT_FALSE(status.events.empty());
    EXPECT_EQ(status.events.back().stage, "profile");
    EXPECT_EQ(status.events.back().code, "cache_clear_uncommitted_profile_not_empty");
    EXPECT_TRUE(status.can_retry);

    // Nothing was made on any profile: no window, no web context, the
    // generation holding only what was planted.
    EXPECT_TRUE(f.shell.created().empty());
    EXPECT_TRUE(f.shell.web_contexts().empty());
    std::vector<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator(f.generation)) {
        held.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(held, std::vector<std::string>{"planted"});
    // Without a main window the wait window shows at once, Retry enabled.
    f.shell.run_posted();
    f.time.advance(kWaitWindowRefreshEvery);
    f.shell.tick_status_window();
    ASSERT_TRUE(f.shell.status_window());
    EXPECT_TRUE(f.shell.status_window()->visible);
    EXPECT_TRUE(f.shell.status_window()->enabled[0]);
}

}  // namespace
}  // namespace pyrrox::app::startup
