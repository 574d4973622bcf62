// The tray icon and its menu: four items ("open", "restart",
// "clear-cache-restart", "quit") labelled in the user's language, the
// handlers of an item and of a click on the icon, and the quit bridge through
// which the front end takes over quit, restart and cache-clear requests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/shell/app_handle.h"
#include "platform/tray.h"
#include "services/cache_clear/store/cache_clear_source.h"
#include "vocabulary/result.h"

namespace pyrrox::app {

inline constexpr std::string_view kTrayTooltip = "pyrrox";
inline constexpr std::string_view kTrayOpen = "open";
inline constexpr std::string_view kTrayRestart = "restart";
inline constexpr std::string_view kTrayClearCacheRestart = "clear-cache-restart";
inline constexpr std::string_view kTrayQuit = "quit";
inline constexpr std::string_view kProgramRoutingQuitRequested = "program-routing-quit-requested";

struct TrayLabels {
    std::string_view open;
    std::string_view restart;
    std::string_view clear_cache_restart;
    std::string_view quit;
};

// The labels of a settings language: one of the 14 two-letter codes compared
// exactly (upper case, "CN" not "cn" nor "zh-CN"); anything else gives English.
const TrayLabels& tray_labels_for(std::string_view language);
// The four items in menu order.
std::vector<platform::TrayMenuItem> tray_menu_items(const TrayLabels& labels);
// The icon: a 32 x 32 PNG.
const std::vector<std::uint8_t>& tray_icon_png();

// Hands `action` to the front end when it asked for that (the quit bridge is
// armed) and the main window exists: the window is shown and focused (not
// un-minimized) and "program-routing-quit-requested" {"action": id} goes to
// every page. True when the event went out; false when the native side must act.
bool request_program_routing_quit(platform::DesktopShell& shell, std::string_view action);

// What the handlers do beyond the shell's own calls; tests give their own.
struct TrayActions {
    // Starts a named thread nobody joins; none: start_detached_thread.
    std::function<Result<void>(std::string name, std::function<void()> body)> start_thread;
    // The body of "cache-clear-choice"; none: run_tray_cache_clear_choice.
    std::function<void(std::optional<std::uint64_t> owner, cache_clear::CacheClearSource source)> cache_clear_choice;
    // Ends the process when the shell cannot take an exit; none: the shell's
    // clean-up, then `end_gui_process` (the quit's hand-back, then the end
    // with that code).
    std::function<void(int code)> end_process;
};

// An item of the menu, on the event loop's thread.
void handle_tray_menu_item(commands::AppHandle& app, std::string_view id, const TrayActions& actions = {});
// The icon's mouse event: a released left button reveals the main window;
// every other event is ignored.
void handle_tray_icon_event(platform::DesktopShell& shell, const platform::TrayIconEvent& event);

}  // namespace pyrrox::app
