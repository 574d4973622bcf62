#include "app/startup/startup_setup.h"

#include "app/app_setup.h"
#include "app/app_shell.h"
#include "commands/shell/shell_event_sink.h"
#include "app/startup/startup_gate.h"
#include "foundation/thread.h"
#include "services/account/session_store/session_state.h"
#include "services/cache_clear/purge/purge_worker.h"
#include "services/cache_clear/startup/cache_clear_startup.h"
#include "services/cache_clear/startup/network_phase.h"
#include "services/cache_clear/worker/live_profile_owner.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/local_startup/startup_report.h"

namespace pyrrox::app::startup {
namespace {

// The coordinator's view of the wait window.
class CoordinatedWaitWindow final : public StartupWaitWindow {
public:
    explicit CoordinatedWaitWindow(std::shared_ptr<WaitWindowState> state) : state_(std::move(state)) {}
    Result<void> set_text(std::string_view text) override { return set_wait_window_text(*state_, text); }
    void show_now() override { show_wait_window_now(*state_); }
    void close_for_ready() override { close_wait_window_for_ready(*state_); }

private:
    std::shared_ptr<WaitWindowState> state_;
};

// Everything the coordinator's thread uses, kept as long as it runs (and the
// purge's thread, which holds it too).
struct StartupCoordination : std::enable_shared_from_this<StartupCoordination> {
    std::shared_ptr<WaitWindowState> state;
    CoordinatedWaitWindow wait_window;
    std::unique_ptr<commands::ShellEventSink> sink;
    std::vector<app_context::WindowConfig> windows;
    StartupViewMemory memory;
    StartupViewParts view;
    StartupGateParts gate;
    // The cache-clear start-up: the probe's reading until its first run takes
    // it, the session it signs out (the app's; a test app without one gets its
    // own), and the purge request its success leaves.
    std::optional<cache_clear_startup::EarlyStateRead> early_read;
    session_store::SessionState own_session;
    cache_clear_startup::CacheClearStartupParts cache_clear;
    std::optional<cache_clear::CacheClearEnvironment> purge_request;

    explicit StartupCoordination(std::shared_ptr<WaitWindowState> wait) : state(wait), wait_window(std::move(wait)) {}
};

// The body of "cache-purge" for the request a start-up left: the purge lent
// the shell, the start-up's session and time, and the live-owner check on the
// same clock as the round's deadline.
CachePurgeWork purge_work(std::shared_ptr<StartupCoordination> coordination,
                          cache_clear::CacheClearEnvironment environment) {
    return [coordination = std::move(coordination), environment = std::move(environment)] {
        Clock* clock = coordination->cache_clear.clock;
        cache_clear_purge::PurgeContext context{
            coordination->view.app->shell, *coordination->cache_clear.session,
            [clock](const platform::Path& folder, const std::vector<cache_clear::ProcessOwner>& owners,
                    std::chrono::steady_clock::time_point deadline) {
                return cache_clear_worker::detect_live_profile_owner(folder.string(), owners, deadline, *clock);
            },
            clock, coordination->cache_clear.sleeper};
        cache_clear_purge::run_cache_clear_purge_worker(context, environment);
    };
}

std::mutex& wait_window_state_slot_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<WaitWindowState>& wait_window_state_slot() {
    static auto* slot = new std::shared_ptr<WaitWindowState>;
    return *slot;
}

std::function<void()> shell_exit_with_zero(platform::DesktopShell& shell) {
    return [&shell] {
        if (shell.exit(0)) return;
        shell.cleanup();
        end_gui_process(0);
    };
}

}  // namespace

std::shared_ptr<WaitWindowState> current_wait_window_state() {
    std::lock_guard lock(wait_window_state_slot_mutex());
    return wait_window_state_slot();
}

Result<void> run_startup_setup(StartupSetupParts parts) {
    auto& app = *parts.app;
    std::function<Result<void>(commands::AppHandle&, bool)> app_setup = parts.app_setup;
    if (!app_setup) {
        // App set-up's threads start the way this step's do.
        app_setup = [start = parts.start_thread](commands::AppHandle& handle, bool run_startup_recovery) {
            AppSetupParts setup;
            setup.start_thread = start;
            return setup_app_after_startup(handle, run_startup_recovery, setup);
        };
    }
    if (parts.windows.empty()) return app_setup(app, true);

    auto start_thread = parts.start_thread ? parts.start_thread
                                           : [](std::string name, std::function<void()> body) {
                                                 return start_detached_thread(std::move(name), std::move(body));
                                             };

    auto state = std::make_shared<WaitWindowState>(parts.on_close ? parts.on_close : shell_exit_with_zero(app.shell));
    {
        std::lock_guard lock(wait_window_state_slot_mutex());
        wait_window_state_slot() = state;
    }

    // GTK has one UI thread: the window is made on the main loop, after this step.
    Clock* clock = parts.clock;
    app.shell.post([state, &shell = app.shell, clock] { (void)open_wait_window(state, shell, *clock); });

    state->delayed_show = true;
    if (auto window = state->current_window()) window->post(WaitWindowMessage::delayed_show);

    auto actions = std::make_shared<local_startup::StartupLocalActions>();
    {
        std::lock_guard lock(state->action_mutex);
        if (!state->closed) {
            state->action = [actions](WaitWindowAction action) {
                if (action == WaitWindowAction::retry) {
                    (void)local_startup::request_local_startup_retry();
                } else {
                    actions->send(local_startup::StartupLocalActions::Request::export_report);
                }
            };
        }
    }
    auto local_actions = start_thread("startup-local-actions", [actions, state] {
        local_startup::run_startup_local_actions(
            *actions, [state](std::string text) { (void)set_wait_window_text(*state, text); });
    });
    if (!local_actions) {
        local_startup::record_startup_event(kWaitWindowSurfaceStage, kExportWorkerUnavailable,
                                            std::chrono::nanoseconds(0));
    }

    auto retry = std::make_shared<local_startup::StartupRetryChannel>();
    // A sender stored already is not this channel's: nobody could ever send
    // to it, so the coordinator ends at its first wait for a retry.
    if (!local_startup::set_local_startup_retry_sender(retry)) retry->close();

    auto coordination = std::make_shared<StartupCoordination>(state);
    coordination->windows = std::move(parts.windows);
    coordination->view.app = &app;
    coordination->view.windows = &coordination->windows;
    coordination->view.wait_window = state;
    coordination->view.app_setup = app_setup;
    coordination->view.clock = parts.clock;
    coordination->view.sleeper = parts.sleeper;

    auto& gate = coordination->gate;
    gate.wait_window = &coordination->wait_window;
    if (parts.network_phase) {
        gate.network_phase = parts.network_phase;
    } else {
        coordination->sink = std::make_unique<commands::ShellEventSink>(app.shell);
        auto* kernel = app.states.get<kernel_process::KernelProcessState>();
        auto* sink = coordination->sink.get();
        gate.network_phase = [kernel, sink](std::uint64_t run) {
            cache_clear_startup::run_startup_network_phase(
                run, cache_clear_startup::NetworkPhaseServices::real(*kernel, *sink));
        };
    }
    StartupCoordination* held = coordination.get();
    StartupProfile start_profile;
    if (parts.profile_folder) start_profile.directory = platform::WebViewDataFolder{*parts.profile_folder, 0};
    if (parts.early_read) coordination->early_read = std::move(*parts.early_read);
    auto& cache_clear = coordination->cache_clear;
    auto* session = app.states.get<session_store::SessionState>();
    cache_clear.session = session ? session : &coordination->own_session;
    cache_clear.early_read = &coordination->early_read;
    cache_clear.clock = parts.clock;
    cache_clear.sleeper = parts.sleeper;
    // Every window runs on the active profile's folder; without an active
    // profile, on the one the start opened the shell with.
    cache_clear.show_startup_view = [held, start_profile](const std::optional<platform::Path>& folder,
                                                          std::chrono::steady_clock::time_point deadline) {
        StartupProfile profile = start_profile;
        if (folder) profile.directory = platform::WebViewDataFolder{*folder, 0};
        return show_startup_view(held->view, profile, held->memory, deadline);
    };
    // Each run starts without a purge request; a success that leaves one
    // hands the gate the purge of what it names.
    gate.continuation = [held](std::optional<CachePurgeWork>& purge) {
        held->purge_request.reset();
        auto outcome = cache_clear_startup::run_cache_clear_startup(held->cache_clear, held->purge_request);
        if (outcome && held->purge_request) purge = purge_work(held->shared_from_this(), *held->purge_request);
        return outcome;
    };
    gate.main_window_exists = [&shell = app.shell] { return shell.window_exists(app_context::kMainWindowLabel); };
    gate.start_thread = start_thread;
    gate.retry = retry;

    auto started = start_thread("cache-startup-worker", [coordination] { run_startup_gate(coordination->gate); });
    if (!started) return fail(std::string(kStartupWorkerFailed));
    return success();
}

}  // namespace pyrrox::app::startup
