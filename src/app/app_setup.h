// App set-up: what the GUI does once its main window exists. Local start-up
// runs it once, from the startup view, with its startup-recovery switch off
// (the network phase runs startup recovery then); a start without windows
// marked for creation runs it at once with the switch on.
//
// In order: the main window fitted to its monitor, its close box hiding it
// (`prepare_main_window`); the tray icon with its menu in the settings'
// language (the detected UI language when the settings cannot be read); the
// deep-link schemes registered for the user and the links of this start told
// to the page ("deep-link-opened"); the listener of links that arrive later;
// startup recovery on the calling thread when the switch is on; the thread
// "pyrrox-runtime-state-emitter"; the thread "manual-diagnostic-resume", which
// resumes a manual recording left by the previous process and ends. It always
// succeeds: a part that fails is recorded as a startup event
// ("optional_ui_service" with "tray_unavailable",
// "deep_link_registration_unavailable" or "deep_link_observation_unavailable")
// or, for a thread, skipped, and set-up goes on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/tray_menu.h"
#include "commands/shell/app_handle.h"
#include "vocabulary/result.h"

namespace pyrrox::app {

inline constexpr std::string_view kOptionalUiServiceStage = "optional_ui_service";
inline constexpr std::string_view kTrayUnavailable = "tray_unavailable";
inline constexpr std::string_view kDeepLinkRegistrationUnavailable = "deep_link_registration_unavailable";
inline constexpr std::string_view kDeepLinkObservationUnavailable = "deep_link_observation_unavailable";

// What set-up may be given instead of the real thing, for tests.
struct AppSetupParts {
    // Startup recovery, waited for; none: run_startup_recovery_and_notify with
    // the application's kernel process state, told to every page.
    std::function<void()> startup_recovery;
    // Starts a named thread nobody joins; none: start_detached_thread. The tray's
    // "cache-clear-choice" starts through it too.
    std::function<Result<void>(std::string name, std::function<void()> body)> start_thread;
    // The executable the schemes' commands name; none: this one's Windows path.
    std::optional<std::string> executable;
    // The tray's own actions (the cache-clear choice, the end of the process).
    TrayActions tray;
    // The body of "manual-diagnostic-resume"; none: resume_manual_capture.
    std::function<void()> manual_resume;
};

Result<void> setup_app_after_startup(commands::AppHandle& app, bool run_startup_recovery);
Result<void> setup_app_after_startup(commands::AppHandle& app, bool run_startup_recovery, const AppSetupParts& parts);

}  // namespace pyrrox::app
