#include "app/startup/startup_view.h"

#include <atomic>

#include "app/app_setup.h"
#include "app/app_shell.h"
#include "app/main_window.h"
#include "app/startup/start_steps.h"
#include "foundation/uuid_v4.h"
#include "platform/test_switches.h"
#include "services/gui/local_startup/local_startup_status.h"

namespace pyrrox::app::startup {
namespace {

// Set only through the test setting, before the shell starts.
std::atomic<bool> nonce_for_test_driver{false};

bool startup_view_deadline_passed(const StartupViewParts& parts, std::chrono::steady_clock::time_point deadline) {
    return parts.clock->steady_now() >= deadline;
}

// The main window is about to be made anew: it was not shown and its page has
// acknowledged nothing. False when the show state's lock is broken.
bool forget_main_window_shown(commands::ManagedStates& states) {
    set_main_window_shown(false);
    local_startup::clear_startup_view_acknowledged();
    auto* state = states.get<MainWindowShowState>();
    if (!state) return true;
    auto shown = state->shown.lock();
    if (!shown) return false;
    **shown = false;
    return true;
}

}  // namespace

std::string startup_view_script(std::string_view nonce) {
    const std::string_view property =
        nonce_for_test_driver.load() ? "__PYRROX_TEST_STARTUP_VIEW" : "__PYRROX_STARTUP_VIEW";
    return "Object.defineProperty(window, '" + std::string(property) + "', {value:'" + std::string(nonce) +
           "', writable:false, configurable:false});";
}

void register_startup_view_test_settings() {
    platform::register_test_setting(std::string(kStartupViewNonceTestSetting), [](std::string_view value) -> Result<void> {
        if (value != "driver") return fail("expected driver");
        nonce_for_test_driver = true;
        return success();
    });
}

bool same_startup_profile(const StartupProfile& a, const StartupProfile& b) {
    if (!a.directory || !b.directory) return !a.directory && !b.directory;
    // Path equality compares component by component ("a//b" is "a/b").
    return a.directory->folder == b.directory->folder;
}

Result<void> show_startup_view(StartupViewParts& parts, const StartupProfile& profile, StartupViewMemory& memory,
                               std::chrono::steady_clock::time_point deadline) {
    auto& app = *parts.app;
    auto& shell = app.shell;
    const std::string_view main = app_context::kMainWindowLabel;

    if (profile.directory) {
        local_startup::set_startup_gate_notice(
            local_startup::ProfileNoticeDataDirectory{profile.directory->folder, profile.directory->flag});
    } else {
        local_startup::set_startup_gate_notice(local_startup::ProfileNoticeDefault{});
    }

    // The windows stay when the profile is the same and the main window (if
    // any) was shown and acknowledged; otherwise they are made anew.
    const bool same_profile = !memory.previous_profile || same_startup_profile(profile, *memory.previous_profile);
    const bool main_settled =
        !shell.window_exists(main) || (main_window_shown() && local_startup::startup_view_acknowledged());
    if (!same_profile || !main_settled) {
        for (const auto& definition : *parts.windows) {
            if (!shell.window_exists(definition.label)) continue;
            if (!shell.destroy(definition.label)) return fail(std::string(kStartupViewCloseFailed));
        }
        if (!forget_main_window_shown(app.states)) return fail(std::string(kStartupViewStateFailed));
    }

    // The shell makes its default web context only when the first window needs
    // it: on the profile settled here, so that one context (the one an
    // automation client drives) serves the main window. A later run on another
    // profile finds it made already; its windows then get contexts of their own.
    (void)shell.set_default_data_folder(profile.directory ? std::optional<platform::Path>(profile.directory->folder)
                                                          : std::nullopt);

    bool created_main = false;
    for (const auto& definition : *parts.windows) {
        if (startup_view_deadline_passed(parts, deadline)) return fail(std::string(kStartupViewDeadlineExceeded));
        if (shell.window_exists(definition.label)) continue;
        const bool is_main = definition.label == main;
        if (is_main && !forget_main_window_shown(app.states)) return fail(std::string(kStartupViewStateFailed));
        if (definition.label.empty()) return fail(std::string(kStartupViewConfigFailed));
        auto spec = window_spec_for(definition);
        if (is_main) {
            auto id = uuid::random_v4();
            if (!id) return fail(std::string(kStartupViewConfigFailed));
            const auto nonce = uuid::to_canonical_text(*id);
            // A new nonce clears the acknowledgement too: only this window's page counts.
            local_startup::set_startup_view_nonce(nonce);
            set_main_window_shown(false);
            spec.initialization_scripts.push_back(startup_view_script(nonce));
        }
        if (profile.directory) spec.data_folder = profile.directory;
        StartStep window_step(is_main ? "main-window" : "window");
        if (!shell.create_window(spec)) return fail(std::string(kStartupViewWebviewFailed));
        window_step.finish();
        if (is_main) created_main = true;
    }

    memory.previous_profile = profile;

    StartStep setup_step("app-set-up");
    if (!memory.app_setup_done) {
        std::function<Result<void>(commands::AppHandle&, bool)> setup = parts.app_setup;
        if (!setup) {
            setup = [](commands::AppHandle& app, bool run_startup_recovery) {
                return setup_app_after_startup(app, run_startup_recovery);
            };
        }
        if (!setup(app, false)) return fail(std::string(kStartupViewSetupFailed));
        memory.app_setup_done = true;
    } else if (created_main) {
        prepare_main_window(shell);
    }

    setup_step.finish();

    StartStep acknowledged_step("startup-view-acknowledged");
    while (!(main_window_shown() && local_startup::startup_view_acknowledged())) {
        if (startup_view_deadline_passed(parts, deadline)) return fail(std::string(kStartupViewDeadlineExceeded));
        parts.sleeper->sleep_for(kStartupViewPoll);
    }

    acknowledged_step.finish();
    if (parts.wait_window) suppress_wait_window(*parts.wait_window);
    local_startup::set_startup_profile_ready(true);
    return success();
}

}  // namespace pyrrox::app::startup
