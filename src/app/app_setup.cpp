#include "app/app_setup.h"

#include <chrono>
#include <utility>

#include "app/deep_links.h"
#include "app/main_window.h"
#include "app/startup/runtime_state_emitter_start.h"
#include "commands/shell/shell_event_sink.h"
#include "foundation/thread.h"
#include "foundation/ui_language.h"
#include "platform/file_security.h"
#include "platform/process.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/common/settings/settings_store.h"
#include "services/diagnostics/manual_control/capture_resume.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"

namespace pyrrox::app {
namespace {

void record_optional_ui_failure(std::string_view code) {
    local_startup::record_startup_event(kOptionalUiServiceStage, code, std::chrono::nanoseconds(0));
}

// The settings' language, which the tray and the shell's own dialogs speak;
// unreadable settings fall back to the defaults, whose language is the
// detected one.
std::string interface_language() {
    if (auto snapshot = settings::load_app_settings()) return snapshot->settings.language;
    return detect_ui_language();
}

void build_tray(commands::AppHandle& app, const AppSetupParts& parts) {
    platform::TraySpec spec;
    spec.png = tray_icon_png();
    spec.tooltip = std::string(kTrayTooltip);
    spec.items = tray_menu_items(tray_labels_for(app.shell.interface_language()));
    spec.menu_on_left_click = false;
    TrayActions actions = parts.tray;
    if (!actions.start_thread) actions.start_thread = parts.start_thread;
    platform::TrayHandlers handlers;
    handlers.menu_item = [&app, actions](std::string_view id) { handle_tray_menu_item(app, id, actions); };
    handlers.icon_event = [&shell = app.shell](const platform::TrayIconEvent& event) {
        handle_tray_icon_event(shell, event);
    };
    // The failure's text is not kept: the event says what is missing.
    if (!app.shell.create_tray(spec, std::move(handlers))) record_optional_ui_failure(kTrayUnavailable);
}

std::optional<std::string> running_executable() {
    auto executable = platform::current_executable_path();
    if (!executable) return std::nullopt;
    return platform::windows_path_text(*executable);
}

void set_up_deep_links(commands::AppHandle& app, const AppSetupParts& parts) {
    auto* component = app.states.get<DeepLinkComponent>();
    if (component) {
        auto executable = parts.executable ? parts.executable : running_executable();
        for (const auto& scheme : component->schemes()) {
            auto registered = executable ? register_deep_link_scheme(scheme, *executable)
                                         : Result<void>(fail("the executable's path is unknown"));
            if (!registered) {
                // The schemes after a failed one are not tried.
                record_optional_ui_failure(kDeepLinkRegistrationUnavailable);
                break;
            }
        }
    }
    auto current = component ? component->current()
                             : Result<std::optional<std::vector<std::string>>>(fail("no deep-link component"));
    if (!current) {
        record_optional_ui_failure(kDeepLinkObservationUnavailable);
    } else if (*current && !(*current)->empty()) {
        // Told once; the page may not listen yet and asks get_current_deep_links.
        // The main window is not revealed for it.
        std::vector<OpenedDeepLink> links;
        for (const auto& text : **current) links.push_back(parse_deep_link(text));
        (void)emit_deep_link_opened(app.shell, links);
    }
    app.shell.listen_event(kDeepLinkNewUrlEvent, [&shell = app.shell](std::string_view, std::string_view payload) {
        handle_deep_link_open(shell, payload);
    });
}

void run_startup_recovery_here(commands::AppHandle& app, const AppSetupParts& parts) {
    if (parts.startup_recovery) {
        parts.startup_recovery();
        return;
    }
    auto* kernel = app.states.get<kernel_process::KernelProcessState>();
    if (!kernel) return;
    commands::ShellEventSink sink(app.shell);
    startup_recovery_run::run_startup_recovery_and_notify(*kernel, sink);
}

void start_manual_diagnostic_resume(const AppSetupParts& parts) {
    std::function<void()> resume = parts.manual_resume;
    if (!resume) resume = [] { diagnostic_manual_control::resume_manual_capture(); };
    const std::string name = diagnostic_manual_control::kResumeThreadName;
    (void)(parts.start_thread ? parts.start_thread(name, std::move(resume))
                              : start_detached_thread(name, std::move(resume)));
}

}  // namespace

Result<void> setup_app_after_startup(commands::AppHandle& app, bool run_startup_recovery) {
    return setup_app_after_startup(app, run_startup_recovery, AppSetupParts{});
}

Result<void> setup_app_after_startup(commands::AppHandle& app, bool run_startup_recovery, const AppSetupParts& parts) {
    // 1. The main window's size and close box.
    prepare_main_window(app.shell);
    // 2, 3. The tray in the user's language, which the shell's own dialogs speak too.
    app.shell.set_interface_language(interface_language());
    build_tray(app, parts);
    // 4, 5. The schemes, this start's links, and the listener of later ones.
    set_up_deep_links(app, parts);
    // 6. Startup recovery, on this thread, before the background threads.
    if (run_startup_recovery) run_startup_recovery_here(app, parts);
    // 7. The runtime view's emitter; a thread that cannot start is skipped.
    (void)startup::start_runtime_state_emitter(app, parts.start_thread);
    // 8. The resume of a recording left by the previous process, once, in
    //    the background; a thread that cannot start is skipped.
    start_manual_diagnostic_resume(parts);
    // 9.
    return success();
}

}  // namespace pyrrox::app
