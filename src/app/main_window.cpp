#include "app/main_window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "services/gui/app_context/app_context.h"

namespace pyrrox::app {
namespace {

std::atomic<bool> g_main_window_shown{false};

constexpr double kMainWindowBaseWidth = 1280;
constexpr double kMainWindowBaseHeight = 840;
constexpr double kMainWindowWorkAreaMargin = 48;

platform::LogicalSize main_window_size_at(double scale) {
    // std::round rounds halves away from zero.
    return {std::max(std::round(kMainWindowBaseWidth * scale), 1.0),
            std::max(std::round(kMainWindowBaseHeight * scale), 1.0)};
}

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

MainWindowFit fit_main_window(const platform::Monitor& monitor) {
    const double scale = std::max(monitor.scale_factor, 0.1);
    const double width =
        std::max(static_cast<double>(monitor.work_area_size.width) / scale - kMainWindowWorkAreaMargin, 1.0);
    const double height =
        std::max(static_cast<double>(monitor.work_area_size.height) / scale - kMainWindowWorkAreaMargin, 1.0);
    const double fit = std::min(width / kMainWindowBaseWidth, height / kMainWindowBaseHeight);
    const double minimum = std::min(fit, 0.72);
    const double maximum = std::min(fit, 1.44);
    const double preferred = std::clamp(0.9, minimum, maximum);
    return {main_window_size_at(minimum), main_window_size_at(maximum), main_window_size_at(preferred)};
}

void prepare_main_window(platform::DesktopShell& shell) {
    const std::string_view main = app_context::kMainWindowLabel;
    if (!shell.window_exists(main)) return;
    std::optional<platform::Monitor> monitor;
    if (auto current = shell.current_monitor(main); current && *current) monitor = **current;
    if (!monitor) monitor = shell.primary_monitor();
    if (monitor) {
        const auto fit = fit_main_window(*monitor);
        const auto logical = [](platform::LogicalSize size) { return platform::WindowSize{true, size.width, size.height}; };
        (void)shell.set_min_size(main, logical(fit.minimum));
        (void)shell.set_max_size(main, logical(fit.maximum));
        (void)shell.set_size(main, logical(fit.preferred));
        (void)shell.center(main);
    }
    // The close box hides the main window; the application lives on in the
    // tray. The listener belongs to this window: it goes with its destruction,
    // so a main window made anew is not hidden twice per close.
    auto id = std::make_shared<std::atomic<std::uint64_t>>(0);
    id->store(shell.listen_window(main, [&shell, id](const platform::WindowEvent& event) {
        if (event.kind == platform::WindowEvent::Kind::close_requested) {
            event.prevent_close();
            (void)shell.hide(app_context::kMainWindowLabel);
        } else if (event.kind == platform::WindowEvent::Kind::destroyed) {
            shell.unlisten_window(id->load());
        }
    }));
}

}  // namespace pyrrox::app
