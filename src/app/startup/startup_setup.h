// The shell's set-up step for local start-up, run once on the main thread when
// the event loop is ready: the wait window's shared state and the window
// itself (posted to the main loop), the local actions worker
// "startup-local-actions" for its Export button, the retry channel, and the
// startup coordinator on "cache-startup-worker". Without windows marked for
// creation it runs app set-up at once instead (startup recovery on) and no
// coordinator runs.
//
// The coordinator's continuation is the cache-clear start-up
// (`run_cache_clear_startup`): it brings the state file left by the previous
// process to a consistent form and shows the startup view on the active
// profile's folder (without one, on the windows' profile of the start); its
// purge request becomes the gate's "cache-purge": `run_cache_clear_purge_worker`
// on the app's shell and session, on this step's clock and sleeper, with the
// live-owner check of the web view's processes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup/startup_view.h"
#include "app/startup/wait_window.h"
#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "services/cache_clear/startup/early_read.h"
#include "services/gui/app_context/app_context.h"
#include "vocabulary/result.h"

namespace pyrrox::app::startup {

inline constexpr std::string_view kStartupWorkerFailed = "cache_clear_startup_worker_failed";
inline constexpr std::string_view kExportWorkerUnavailable = "startup_export_worker_unavailable";

struct StartupSetupParts {
    commands::AppHandle* app = nullptr;
    std::vector<app_context::WindowConfig> windows;  // marked for creation at start-up, in order
    // The windows' web profile (app/gui_profile.h); none: the default one,
    // which keeps nothing on disk.
    std::optional<platform::Path> profile_folder;
    // Ends the application (the wait window's close before ready). None: the
    // shell's exit with 0, or, when that cannot be delivered, its clean-up and
    // the end of the process with 0.
    std::function<void()> on_close;
    // The network phase of run `run`. None: the real one (the cold-start reset
    // and startup recovery, told to every window).
    std::function<void(std::uint64_t run)> network_phase;
    // App set-up with its startup-recovery switch. None: setup_app_after_startup.
    std::function<Result<void>(commands::AppHandle&, bool run_startup_recovery)> app_setup;
    // Starts a named thread nobody joins. None: start_detached_thread.
    std::function<Result<void>(std::string name, std::function<void()> body)> start_thread;
    // The probe's reading of the cache-clear store, for the first run of the
    // cache-clear start-up; none: it reads the store itself.
    std::shared_ptr<cache_clear_startup::EarlyStateRead> early_read;
    // The cache-clear start-up's, the startup view's, the wait window's and
    // the purge's time (the coordinator's own wait for the network phase keeps
    // the machine's).
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// Success, or "cache_clear_startup_worker_failed" when the coordinator's
// thread cannot be started (or app set-up's failure when it runs at once).
Result<void> run_startup_setup(StartupSetupParts parts);

// The wait window's state of this process's set-up, once it ran (for tests).
std::shared_ptr<WaitWindowState> current_wait_window_state();

}  // namespace pyrrox::app::startup
