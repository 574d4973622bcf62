// Top-level windows on the test's X display as tests/helpers/x_window_tool
// sees them: found by their exact title, closed by their close box, clicked
// where a person would click (no window manager runs under Xvfb).
#pragma once

#include <optional>
#include <string>

namespace pyrrox::testing {

struct WindowOnDisplay {
    std::string id;
    bool mapped = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// The first top-level window titled exactly `title`, shown or not; nullopt when none is.
std::optional<WindowOnDisplay> window_titled(const std::string& title);
// Sends the window manager's close request, as its close box does; false when the tool failed.
bool close_on_display(const WindowOnDisplay& window);
// A pointer click at the display's coordinates; false when the tool failed.
bool click_on_display(int x, int y);

}  // namespace pyrrox::testing
