// The GUI role: the desktop shell with the application's managed states, the
// command dispatcher and the main window, run until its event loop ends.
//
// The start, in order: the crash-report hook ("gui") and the performance
// capture; the test switches (a refused one ends the start); the thread
// "cache-startup-probe", waited for at most 150 ms; the managed states
// SharedState, SessionState, KernelProcessState, MainWindowShowState and
// TrafficStatsState, in this order, and the command dispatcher; the generated
// application context, built on a thread with an 8 MiB stack; the window
// definitions marked for creation taken over (the shell creates no window by
// itself); the page-load hook; the set-up step with the probe's outcome and
// the windows; the shell itself (its default web context made at once only
// when the probe's reading is one the start-up keeps, gui_profile.h), with the
// application scheme and the built-in commands' decision; then the event loop.
// When the loop is ready the set-up step starts local start-up
// (`startup/startup_setup.h`): the wait window and the coordinator, whose
// startup view creates the windows taken over.
//
// Exit: the loop's code. A start the shell cannot complete (no thread for the
// context, no shell, a failed set-up such as no thread for the coordinator,
// "cache_clear_startup_worker_failed") is fatal: the crash-report hook writes its
// report and the code is 101. A context whose creation panics leaves a
// one-line notice on standard error and 101 too.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "foundation/one_answer.h"
#include "foundation/worker_pool.h"
#include "platform/desktop_shell.h"
#include "platform/single_instance.h"
#include "runtime_state/runtime_view.h"
#include "services/gui/app_context/app_context.h"
#include "services/cache_clear/startup/early_read.h"
#include "services/cache_clear/store/cache_clear_store.h"

namespace pyrrox::app {

inline constexpr int kFatalStartExitCode = 101;
inline constexpr std::chrono::milliseconds kCacheStartupProbeWait{150};
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// The cache-startup probe's answer (the cache-clear environment with the
// state it read, or the failure text) and what the start hands on about it:
// its channel and the answer when it came within the wait. Without a channel
// the probe's thread did not start ("cache_clear_startup_worker_failed").
using CacheStartupReading = cache_clear_startup::EarlyStateReading;
using CacheStartupAnswer = cache_clear_startup::EarlyStateAnswer;
using StartupProbeOutcome = cache_clear_startup::EarlyStateRead;

// The body of "cache-startup-probe": the environment, then the state, sent on
// the channel (dropped when nobody listens any more).
void run_cache_startup_probe(AnswerSender<CacheStartupAnswer> sender);

// Starts the probe on its own thread and waits for its answer at most `wait`,
// from just after the thread started. The thread is not joined.
StartupProbeOutcome start_cache_startup_probe(std::function<void(AnswerSender<CacheStartupAnswer>)> probe,
                                              std::chrono::milliseconds wait);

// The shared runtime record as it starts: "off" everywhere, the proxy type and
// mode of the settings ("tun" and "global" when they cannot be read), the kill
// switch off whatever they say, the device id of the machine ("" when it
// cannot be derived), the build's version and live-chat address, and the two
// check times taken now. It cannot fail.
std::shared_ptr<runtime_state::SharedState> build_shared_state(const Clock& clock = system_clock());

// The shell's window for a window definition of the context: a bridge window
// showing the definition's page of the application scheme.
// The colour of the page's start-up scenes (the entry page's own background,
// frontend/index.html): the main window shows it from its first frame, so
// no light frame comes before "Starting Pyrrox...".
inline constexpr platform::Rgb kStartupSceneBackground{0x0f, 0x14, 0x20};

platform::WindowSpec window_spec_for(const app_context::WindowConfig& config);

// What a start may be given instead of the real thing, for tests.
struct AppShellParts {
    std::function<Result<std::unique_ptr<platform::DesktopShell>>(const platform::DesktopShellOptions&)> open_shell;
    std::function<void(AnswerSender<CacheStartupAnswer>)> cache_startup_probe;
    std::chrono::milliseconds probe_wait = kCacheStartupProbeWait;
    std::function<app_context::AppContext()> generate_context;
    WorkerPool* tasks = nullptr;     // the command tasks; none: the process's
    WorkerPool* blocking = nullptr;  // the blocking pool; none: the process's
    // Local start-up's network phase of a run; none: the real one.
    std::function<void(std::uint64_t run)> startup_network_phase;
    // Starts the set-up step's named threads; none: start_detached_thread.
    std::function<Result<void>(std::string name, std::function<void()> body)> start_thread;
    // Local start-up's startup view and wait window run on these.
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};
// The real parts: the GTK shell module, the probe above, the packed front end.
AppShellParts real_app_shell_parts();

class AppShell {
public:
    explicit AppShell(AppShellParts parts);
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // Everything up to the event loop. Nothing when the shell stands ready;
    // otherwise the exit code the start ends with: 0 for a second start, which
    // handed its arguments to the running instance before any window existed.
    std::optional<int> start(const std::vector<std::string>& command_line);
    // The event loop; its exit code (101 when the set-up step failed).
    int run();

    platform::DesktopShell& shell();
    commands::AppHandle& handle();
    commands::ManagedStates& states() { return states_; }
    // Held until the set-up step hands it to the start-up that reads the cache-clear store.
    StartupProbeOutcome& probe_outcome() { return probe_outcome_; }
    const std::vector<app_context::WindowConfig>& window_definitions() const { return window_definitions_; }
    const app_context::AppContext& context() const { return *context_; }

private:
    Result<void> set_up();

    AppShellParts parts_;
    commands::ManagedStates states_;
    StartupProbeOutcome probe_outcome_;
    // The windows' web profile (gui_profile.h); none: nothing kept on disk.
    std::optional<platform::Path> profile_folder_;
    std::vector<app_context::WindowConfig> window_definitions_;
    std::shared_ptr<const app_context::AppContext> context_;
    std::unique_ptr<platform::DesktopShell> shell_;
    std::unique_ptr<commands::AppHandle> handle_;
    std::unique_ptr<platform::SingleInstance> instance_;
    // When the event loop was entered: the start's timing of its set-up step.
    std::optional<std::chrono::system_clock::time_point> loop_started_at_;
    // Second starts that arrived before the shell stood ready.
    std::mutex second_starts_mutex_;
    bool shell_ready_ = false;
    std::vector<platform::SecondStart> early_second_starts_;

    std::optional<int> start_here(const std::vector<std::string>& command_line);
    void take_second_start(platform::SecondStart start);
};

// The GUI process's hand-overs to services of lower families, made once at its
// start: the cache clear's real store behind sign-ins, the reports'
// normaliser behind the cache clear's evidence, `end_gui_process` behind a
// cache clear's restart that its shell cannot take.
void install_gui_process_seams();

// Once the event loop has ended: the threads that still use the application
// (the runtime view's emitters, the traffic sampling, the observation
// exchange, the manual session's periodic writer and live capture) asked to
// stop and waited for, each at most 2 s, before the process tears down the
// libraries under them. A manual recording stays on disk for the next start.
void stop_threads_before_exit();

// What every end of the GUI does once its event loop is over or cannot be
// ended: the threads stopped (`stop_threads_before_exit`), then the quit's
// hand-back (`host_loss::hand_back_runtime_at_quit`: a clean-up after an
// ended host still running is waited for, a runtime whose host ended given
// back), so that no way out of the window leaves a kernel, its routes, DNS or
// system proxy behind.
void hand_back_before_exit();

// A quit the shell cannot take (its loop not running): the hand-back, then
// the end of the process with `code`. The caller has run the shell's own
// clean-up.
[[noreturn]] void end_gui_process(int code);

// The GUI role as the process entry runs it: the exit code of the process.
int run_app();

}  // namespace pyrrox::app
