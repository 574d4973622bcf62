#include "app/main_window.h"

#include <atomic>

#include "services/app_context/app_context.h"

namespace pyrrox::app {
namespace {

std::atomic<bool> g_main_window_shown{false};

}  // namespace

bool main_window_shown() { return g_main_window_shown.load(); }

void set_main_window_shown(bool shown) { g_main_window_shown.store(shown); }

void reveal_main_window(platform::DesktopShell& shell) {
    const std::string_view main = app_context::kMainWindowLabel;
    if (!shell.window_exists(main)) return;
    (void)shell.unminimize(main);
    (void)shell.show(main);
    (void)shell.focus(main);
}

void show_main_window_once(platform::DesktopShell& shell, const commands::ManagedStates& states,
                           const platform::WindowEvent& event) {
    const std::string_view main = app_context::kMainWindowLabel;
    if (event.label != main) return;
    auto view_window = shell.native_handle(event.label);
    auto main_window = shell.native_handle(main);
    if (!view_window || !main_window || *view_window != *main_window) return;
    if (event.kind != platform::WindowEvent::Kind::page_load_finished) return;

    auto* state = states.get<MainWindowShowState>();
    auto shown = state ? state->shown.lock() : std::nullopt;
    if (!shown) {
        reveal_main_window(shell);
        set_main_window_shown(true);
        return;
    }
    if (**shown) return;
    **shown = true;
    reveal_main_window(shell);
    set_main_window_shown(true);
}

}  // namespace pyrrox::app
