// The notification-area icon: an image, a tooltip, a menu of items with ids
// and labels, the activation of an item and the icon's own mouse events where
// the host reports them. On this desktop it is an AppIndicator
// (libayatana-appindicator3), made by the GTK shell; without a tray host (no
// session bus, as under Xvfb) the shell makes no icon and says nothing: the
// application has no tray, which it can do without.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::platform {

struct TrayMenuItem {
    std::string id;
    std::string label;
    bool operator==(const TrayMenuItem&) const = default;
};

struct TraySpec {
    std::vector<std::uint8_t> png;  // the icon, a PNG image (decoded by the shell)
    std::string tooltip;
    std::vector<TrayMenuItem> items;  // in menu order; all enabled, no separators
    // Whether a left click opens the menu (as a right click does).
    bool menu_on_left_click = false;
    bool operator==(const TraySpec&) const = default;
};

// A mouse event on the icon, in the terms of the Windows notification area.
struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    enum class Button { left, right, middle };
    enum class ButtonState { up, down };
    Kind kind = Kind::click;
    Button button = Button::left;
    ButtonState state = ButtonState::up;
    bool operator==(const TrayIconEvent&) const = default;
};

// Both run on the shell's main thread.
struct TrayHandlers {
    std::function<void(std::string_view item_id)> menu_item;
    std::function<void(const TrayIconEvent& event)> icon_event;
};

}  // namespace pyrrox::platform
