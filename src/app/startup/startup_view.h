// The startup view: once local start-up has chosen the web profile for this
// start, it keeps or re-creates the windows marked for creation at start-up,
// gives the main window a one-time nonce through an initialization script
// (`window.__PYRROX_STARTUP_VIEW`), runs app set-up the first time, and waits
// until the main window has been shown and its page has sent the nonce back
// (`get_local_startup_status`). Only then is the startup status's
// `profileReady` set and the wait window hidden for good.
//
// An acknowledgement counts only for the current main window: each creation
// of it issues a new nonce and clears both flags, so a late answer of a
// predecessor counts for nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup/wait_window.h"
#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "platform/desktop_shell.h"
#include "services/gui/app_context/app_context.h"
#include "vocabulary/result.h"

namespace pyrrox::app::startup {

inline constexpr std::string_view kStartupViewCloseFailed = "cache_clear_window_close_failed";
inline constexpr std::string_view kStartupViewStateFailed = "cache_clear_window_state_failed";
inline constexpr std::string_view kStartupViewConfigFailed = "cache_clear_window_config_failed";
inline constexpr std::string_view kStartupViewWebviewFailed = "cache_clear_main_webview_failed";
inline constexpr std::string_view kStartupViewSetupFailed = "cache_clear_gui_setup_failed";
inline constexpr std::string_view kStartupViewDeadlineExceeded = "cache_clear_deadline_exceeded";
inline constexpr std::chrono::milliseconds kStartupViewPoll{25};
// How long the startup view may take, from the moment it is called.
inline constexpr std::chrono::seconds kStartupViewDeadline{15};

// The web profile of the main window: the default one, or a data folder with
// the flag byte that travels with it to the window builder.
struct StartupProfile {
    std::optional<platform::WebViewDataFolder> directory;
};

// Kept by the coordinator across its retries.
struct StartupViewMemory {
    bool app_setup_done = false;
    std::optional<StartupProfile> previous_profile;  // unset until a first call got past its windows
};

// The top-frame script that hands the main window's page its nonce.
std::string startup_view_script(std::string_view nonce);

// A test setting (`--test-setting startup.view_nonce=driver`, honoured only in
// builds with test automation, never Release): the nonce goes to
// `window.__PYRROX_TEST_STARTUP_VIEW` instead, so the page's own startup gate
// finds none and acknowledges nothing; only a test driver that reads it can.
// It lets a real window show a start-up that nobody acknowledges.
inline constexpr std::string_view kStartupViewNonceTestSetting = "startup.view_nonce";
void register_startup_view_test_settings();

// Whether two profiles name the same folder (component by component; the flag
// byte is not compared; two default profiles are the same).
bool same_startup_profile(const StartupProfile& a, const StartupProfile& b);

struct StartupViewParts {
    commands::AppHandle* app = nullptr;
    const std::vector<app_context::WindowConfig>* windows = nullptr;  // marked for creation, in order
    std::shared_ptr<WaitWindowState> wait_window;                     // may be none
    // App set-up with its startup-recovery switch (setup_app_after_startup by default).
    std::function<Result<void>(commands::AppHandle&, bool run_startup_recovery)> app_setup;
    const Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// Success, or one of the codes above. Blocks the calling thread (the
// coordinator's) until the view is acknowledged or the deadline passed.
Result<void> show_startup_view(StartupViewParts& parts, const StartupProfile& profile, StartupViewMemory& memory,
                               std::chrono::steady_clock::time_point deadline);

}  // namespace pyrrox::app::startup
