#include "app/app_shell.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/deep_links.h"
#include "app/gui_profile.h"
#include "app/startup/runtime_state_emitter_start.h"
#include "app/startup/start_steps.h"
#include "app/startup/startup_setup.h"
#include "app/startup/startup_view.h"
#include "services/cache_clear/progress/cache_clear_evidence.h"
#include "services/control/host_loss/background_recovery.h"
#include "services/cache_clear/progress/session_seam.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/worker/restart_request.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/diagnostics/live_capture/capture_ownership.h"
#include "services/diagnostics/manual_control/exit_stop.h"
#include "app/dispatcher/dispatcher.h"
#include "commands/shell/shared_state.h"
#include "foundation/build_info.h"
#include "foundation/crash_report.h"
#include "foundation/panic.h"
#include "foundation/perf/capture.h"
#include "foundation/diagnostic_endpoints.h"
#include "foundation/service_endpoint.h"
#include "foundation/thread.h"
#include "foundation/timestamp.h"
#include "platform/clock.h"
#include "platform/file_dialog.h"
#include "platform/heap_arenas.h"
#include "platform/process.h"
#include "platform/test_switches.h"
#include "platform/threads.h"
#include "services/account/account_session/device_signing.h"
#include "services/gui/app_context/application_scheme.h"
#include "services/runtime/elevated_launch/elevated_launch.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_state_store/consented_intent.h"
#include "services/gui/app_context/builtin_decision.h"
#include "services/gui/embedded_assets/application_scheme_handler.h"
#include "services/gui/embedded_assets/packed_assets.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/state/sealed_store/device_id.h"
#include "services/account/session_store/session_state.h"
#include "services/common/settings/settings_store.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "services/program_routing/observer/observation_exchange.h"
#include "vocabulary/source_location.h"

namespace pyrrox::app {
namespace {

inline constexpr ErrorCode kCacheStartupWorkerFailed("cache_clear_startup_worker_failed");

// A start that cannot go on: the panic hook (the crash report, once installed)
// sees it as a fault of the main thread, and the process ends with 101.
int fatal_start(const std::string& text, SourceLocation where = SourceLocation::current()) {
    panic::PanicInfo info;
    info.message = text;
    info.location = std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                    std::to_string(where.column());
    info.thread = panic::current_thread_label();
    panic::run_hook(info);
    return kFatalStartExitCode;
}

// The schemes the configuration gives the deep-link component, in order.
std::vector<std::string> deep_link_schemes(const app_context::Config& config) {
    std::vector<std::string> schemes;
    const auto& plugins = config.plugins;
    if (!plugins.is_object()) return schemes;
    auto link = plugins.find("deep-link");
    if (link == plugins.end() || !link->is_object()) return schemes;
    auto desktop = link->find("desktop");
    if (desktop == link->end() || !desktop->is_object()) return schemes;
    auto listed = desktop->find("schemes");
    if (listed == desktop->end() || !listed->is_array()) return schemes;
    for (const auto& scheme : *listed) {
        if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    }
    return schemes;
}

// A command line as the deep-link component reads it: the test switches are
// the test's, not the user's, and count as no argument.
std::vector<std::string> link_command_line(const std::vector<std::string>& command_line) {
    if (command_line.empty()) return {};
    std::vector<std::string> out{command_line.front()};
    for (auto& argument :
         platform::without_test_switches(std::vector<std::string>(command_line.begin() + 1, command_line.end()))) {
        out.push_back(std::move(argument));
    }
    return out;
}

}  // namespace

void run_cache_startup_probe(AnswerSender<CacheStartupAnswer> sender) {
    auto environment = cache_clear::resolve_cache_clear_environment();
    if (!environment) {
        sender.send(environment.failure());
        return;
    }
    auto store = cache_clear::read_cache_clear_state(*environment);
    if (!store) {
        sender.send(store.failure());
        return;
    }
    sender.send(CacheStartupReading{std::move(environment).value(), std::move(store->store)});
}

StartupProbeOutcome start_cache_startup_probe(std::function<void(AnswerSender<CacheStartupAnswer>)> probe,
                                              std::chrono::milliseconds wait) {
    auto [sender, receiver] = one_answer_channel<CacheStartupAnswer>();
    auto held = std::make_shared<AnswerSender<CacheStartupAnswer>>(std::move(sender));
    auto started = start_detached_thread("cache-startup-probe",
                                         [probe = std::move(probe), held] { probe(std::move(*held)); });
    if (!started) {
        StartupProbeOutcome outcome;
        outcome.answer.emplace(fail_code(kCacheStartupWorkerFailed));
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    StartupProbeOutcome outcome;
    outcome.answer = receiver.receive_until(deadline);
    outcome.channel.emplace(std::move(receiver));
    return outcome;
}

std::shared_ptr<runtime_state::SharedState> build_shared_state(const Clock& clock) {
    return std::make_shared<runtime_state::SharedState>(commands::initial_runtime_view(clock));
}

platform::WindowSpec window_spec_for(const app_context::WindowConfig& config) {
    platform::WindowSpec spec;
    spec.label = config.label;
    spec.page = platform::WindowPage::app_path(config.url);
    spec.title = config.title;
    spec.inner_size = {config.width, config.height};
    if (config.min_width || config.min_height) {
        spec.min_size = platform::LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
    }
    if (config.max_width || config.max_height) {
        spec.max_size = platform::LogicalSize{config.max_width.value_or(10'000'000), config.max_height.value_or(10'000'000)};
    }
    spec.centered = config.center;
    spec.visible = config.visible;
    spec.decorations = config.decorations;
    spec.resizable = config.resizable;
    spec.bridge = true;
    if (config.label == app_context::kMainWindowLabel) spec.background = kStartupSceneBackground;
    return spec;
}

AppShellParts real_app_shell_parts() {
    AppShellParts parts;
    parts.open_shell = [](const platform::DesktopShellOptions& options) { return platform::open_desktop_shell(options); };
    parts.cache_startup_probe = run_cache_startup_probe;
    parts.generate_context = [] {
        return app_context::generate_app_context(
            std::make_unique<embedded_assets::PackedAssets>(embedded_assets::frontend_table()));
    };
    return parts;
}

AppShell::AppShell(AppShellParts parts) : parts_(std::move(parts)) {}

AppShell::~AppShell() {
    // No second start may reach a shell that is going, nor a dialog.
    instance_.reset();
    platform::com::set_dialog_host(nullptr);
}

platform::DesktopShell& AppShell::shell() { return *shell_; }

commands::AppHandle& AppShell::handle() { return *handle_; }

std::optional<int> AppShell::start(const std::vector<std::string>& command_line) {
    auto ended = start_here(command_line);
    // A start that ends here ends the process: it holds the instance's key no longer.
    if (ended) instance_.reset();
    return ended;
}

void AppShell::take_second_start(platform::SecondStart start) {
    {
        std::lock_guard lock(second_starts_mutex_);
        if (!shell_ready_) {
            early_second_starts_.push_back(std::move(start));
            return;
        }
    }
    // The callback runs on the event loop's thread: the link first, then the window.
    shell_->post([this, arguments = link_command_line(start.arguments)] {
        if (auto* links = states_.get<DeepLinkComponent>()) (void)links->take_second_start(*shell_, arguments);
        reveal_main_window(*shell_);
    });
}

std::optional<int> AppShell::start_here(const std::vector<std::string>& command_line) {
    // A start that names a test switch this build does not honour ends here,
    // before anything else happens.
    register_service_endpoint_test_settings();
    register_diagnostic_endpoint_test_settings();
    account_session::register_device_signing_test_settings();
    startup::register_startup_view_test_settings();
    auto switches = platform::apply_test_switches(command_line);
    if (!switches) {
        std::fprintf(stderr, "pyrrox: %s\n", switches.error().c_str());
        return 1;
    }

    // Loading the shell's libraries is most of what a start costs before its
    // window; it runs beside the probe's wait and the steps up to the shell's
    // opening, which then takes the loaded code.

    // Runtime commands wait from here on until local start-up is ready; the
    // status reads "preparing" before any front end exists.
    local_startup::engage_local_startup_gate();
    (void)local_startup::reset_local_startup_status();

    // The cache-clear store's reading overlaps the shell's building; the
    // start-up that needs it waits for the rest of the answer itself.
    startup::StartStep probe_step("cache-startup-probe-wait");
    probe_outcome_ = start_cache_startup_probe(parts_.cache_startup_probe, parts_.probe_wait);
    probe_step.finish();

    startup::StartStep states_step("managed-states");
    states_.manage(build_shared_state(), "SharedState");
    states_.manage(std::make_shared<session_store::SessionState>(), "SessionState");
    states_.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
    states_.manage(std::make_shared<MainWindowShowState>(), "MainWindowShowState");
    states_.manage(std::make_shared<commands::TrafficStatsState>(), "TrafficStatsState");
    states_step.finish();

    // The context is a large value built once; its own thread keeps it off the
    // main thread's stack.
    startup::StartStep context_step("app-context");
    std::optional<app_context::AppContext> built;
    std::optional<std::string> panicked;
    auto ran = platform::run_on_thread_with_stack(kContextThreadStackBytes, [&] {
        try {
            built.emplace(parts_.generate_context());
        } catch (...) {
            panicked = panic::describe(std::current_exception()).message.value_or("Box<dyn Any>");
        }
    });
    if (!ran) return fatal_start("unable to create thread with 8MiB stack: " + ran.error());
    if (panicked) {
        std::fprintf(stderr, "pyrrox: the generated application context panicked during its creation: %s\n",
                     panicked->c_str());
        return kFatalStartExitCode;
    }
    // The windows marked for creation are the set-up step's to create, not the shell's.
    for (auto& window : built->config.app.windows) {
        if (!window.create) continue;
        window_definitions_.push_back(window);
        window.create = false;
    }
    context_ = std::make_shared<const app_context::AppContext>(std::move(*built));
    context_step.finish();

    // The deep-link component with the configured schemes and this start's
    // link, then the single instance: a second start hands its arguments to
    // the first and ends here, before any shell or window.
    startup::StartStep instance_step("single-instance");
    auto links = std::make_shared<DeepLinkComponent>(deep_link_schemes(context_->config));
    links->take_start_arguments(link_command_line(command_line));
    states_.manage(links, "DeepLinkComponent");
    platform::SecondStart own;
    std::error_code cwd_error;
    own.working_directory = std::filesystem::current_path(cwd_error).string();
    own.arguments = command_line;
    auto claim = platform::claim_single_instance(
        context_->config.identity.identifier, own,
        [this](platform::SecondStart second) { take_second_start(std::move(second)); });
    if (!claim) {
        std::fprintf(stderr, "pyrrox: %s\n", claim.error().c_str());
        return 1;
    }
    if (!claim->first) return 0;
    instance_ = std::move(claim->first);
    platform::set_process_single_instance(instance_.get());
    instance_step.finish();

    platform::DesktopShellOptions options;
    options.application_scheme = std::string(app_context::kApplicationScheme);
    // The windows' profile is known here only from a reading that came within
    // the wait. The startup view makes the shell's default web context on the
    // profile the cache-clear start-up settles; a reading that start-up will
    // leave as it is has it made with the shell, as it opens.
    bool profile_settled = false;
    if (probe_outcome_.answer && *probe_outcome_.answer) {
        const CacheStartupReading& reading = **probe_outcome_.answer;
        if (auto folder = gui_profile_folder(reading.environment, reading.store)) {
            profile_folder_ = *folder;
            profile_settled = gui_profile_settled(reading.store);
        }
    }
    options.data_folder = profile_folder_;
    options.test_automation = switches->automation;
    options.application_name = context_->config.identity.product_name;
    options.application_version = std::string(build_info::kVersion);
    // A service with a root of its own (a test build's loopback service): its
    // document pages load in the windows as its requests do.
    if (const ServiceEndpoint& service = service_endpoint(); !service.extra_root_pem.empty()) {
        options.service_host = service.host;
        options.service_root_pem = service.extra_root_pem;
    }
    startup::StartStep shell_step("shell-open");
    auto opened = parts_.open_shell(options);
    if (!opened) return fatal_start(opened.error());
    shell_ = std::move(opened).value();
    if (profile_settled) shell_->make_default_web_context();
    shell_step.finish();
    // The shell puts this process's file dialogs on the display.
    platform::com::set_dialog_host(shell_.get());
    // The application's pages come from the embedded assets under the context's
    // policy; the shell's own built-in commands are decided by its permission table.
    if (auto registered = shell_->register_scheme(app_context::kApplicationScheme,
                                                  embedded_assets::application_scheme_handler(context_));
        !registered) {
        return fatal_start(registered.error());
    }
    shell_->set_builtin_decision(app_context::builtin_decision_hook(context_->permissions.table));

    handle_ = std::make_unique<commands::AppHandle>(commands::AppHandle{
        *shell_, states_, parts_.tasks ? *parts_.tasks : command_task_pool(),
        parts_.blocking ? *parts_.blocking : blocking_pool()});
    shell_->set_invoke_handler(dispatcher::invoke_handler(*handle_));
    shell_->listen_window("", [this](const platform::WindowEvent& event) {
        show_main_window_once(*shell_, states_, event);
    });
    shell_->on_loop_exit([](int) { perf::flush_performance_capture(); });
    std::vector<platform::SecondStart> early;
    {
        std::lock_guard lock(second_starts_mutex_);
        shell_ready_ = true;
        early.swap(early_second_starts_);
    }
    for (auto& second : early) take_second_start(std::move(second));
    return std::nullopt;
}

Result<void> AppShell::set_up() {
    if (loop_started_at_) startup::record_start_step("event-loop-ready", *loop_started_at_, platform::now());
    // What the shell itself would create at the loop's start: nothing, since the
    // marks were taken over.
    for (const auto& window : context_->config.app.windows) {
        if (!window.create) continue;
        if (auto created = shell_->create_window(window_spec_for(window)); !created) return created;
    }
    startup::StartupSetupParts setup;
    setup.app = handle_.get();
    setup.windows = window_definitions_;
    setup.profile_folder = profile_folder_;
    setup.early_read = std::make_shared<StartupProbeOutcome>(std::move(probe_outcome_));
    setup.network_phase = parts_.startup_network_phase;
    setup.start_thread = parts_.start_thread;
    setup.clock = parts_.clock;
    setup.sleeper = parts_.sleeper;
    return startup::run_startup_setup(std::move(setup));
}

int AppShell::run() {
    loop_started_at_ = platform::now();
    return shell_->run([this] {
        if (auto done = set_up(); !done) {
            fatal_start(done.error());
            (void)shell_->exit(kFatalStartExitCode);
        }
    });
}

void install_gui_process_seams() {
    // A window that is not elevated has the person prove each change of the
    // connection to the elevated host through the consent prompt.
    if (auto elevated = runtime_host_presence::is_running_as_admin(); elevated && !*elevated) {
        runtime_state_store::set_intent_consent(
            [](std::string_view intent) { return elevated_recovery::ask_intent_consent(intent); });
    }
    // A cache clear's restart whose shell loop is gone ends the way a quit does.
    cache_clear_worker::install_process_end([](int code) { end_gui_process(code); });
    // A sign-in consults the cache clear's real store from here on.
    session_store::install_cache_clear_seam(cache_clear_progress::progress_cache_clear_seam());
    cache_clear_progress::install_cache_clear_evidence_normalizer(&diagnostic_evidence::normalize_diagnostic_record);
    // The manual session's recording and merge keep a live sample only while
    // its capture owns the kernel diagnostic log capture.
    manual_diagnostics::install_capture_ownership_test(
        &diagnostic_live_capture::is_kernel_capture_owned_by_manual_session);
}

void stop_threads_before_exit() {
    (void)startup::stop_runtime_state_emitters(std::chrono::seconds(2));
    (void)traffic_stats::stop_traffic_sampling_before_exit(std::chrono::seconds(2));
    (void)routing_observer::stop_observation_exchange_before_exit(std::chrono::seconds(2));
    (void)diagnostic_manual_control::stop_manual_session_threads_before_exit(std::chrono::seconds(2));
}

void hand_back_before_exit() {
    stop_threads_before_exit();
    // A runtime whose host ended goes with this process, not after it; what
    // could not be done is said, where the attempt trace also keeps it.
    if (auto handed = host_loss::hand_back_runtime_at_quit(); !handed) {
        std::fprintf(stderr, "pyrrox: %s\n", handed.error().c_str());
    }
}

void end_gui_process(int code) {
    hand_back_before_exit();
    platform::exit_process(code);
}

int run_app() {
    // Two heaps serve the window's threads, which allocate little: one each
    // kept the pages they freed and their number climbed over a long stay.
    platform::bound_heap_arenas(2);
    crash_report::install_crash_report_hook("gui");
    perf::init_performance_capture(perf::ProcessRole::Gui);
    auto command_line = platform::process_command_line();
    if (!command_line) {
        std::fprintf(stderr, "pyrrox: %s\n", command_line.error().c_str());
        return 1;
    }
    // Kept for the process's life: a command task still running when the loop
    // ends holds on to the application until the process is gone. (Held by a
    // static, so a leak checker sees it kept, not lost.)
    install_gui_process_seams();
    static AppShell* const shell = new AppShell(real_app_shell_parts());
    if (auto ended = shell->start(*command_line)) {
        perf::flush_performance_capture();
        return *ended;
    }
    const int code = shell->run();
    hand_back_before_exit();
    return code;
}

}  // namespace pyrrox::app
