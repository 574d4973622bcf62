/*
 * Runs the x_window_tool helper once per call, reading a window's id and geometry from its output
 * and judging close and click by its exit code alone.
 */
#include "support/x_window.h"

#include <sstream>

#include "support/build_paths.h"
#include "support/processes.h"

namespace pyrrox::testing {

std::optional<WindowOnDisplay> window_titled(const std::string& title) {
    const auto found = run_process(helper_executable("x_window_tool"), {"find", title}, {});
    if (found.exit_code != 0) return std::nullopt;
    // "<id> <mapped 0|1> <x> <y> <width> <height>"
    std::istringstream fields(found.out);
    WindowOnDisplay window;
    int mapped = 0;
    // The output `0x40 1 0 0 800 600` gives a mapped window of 800 by 600 at the origin; a missing
    // or non-numeric field gives nullopt.
    if (!(fields >> window.id >> mapped >> window.x >> window.y >> window.width >> window.height)) return std::nullopt;
    window.mapped = mapped == 1;
    return window;
}

bool close_on_display(const WindowOnDisplay& window) {
    return run_process(helper_executable("x_window_tool"), {"close", window.id}, {}).exit_code == 0;
}

bool click_on_display(int x, int y) {
    return run_process(helper_executable("x_window_tool"), {"click", std::to_string(x), std::to_string(y)}, {})
               .exit_code == 0;
}

}  // namespace pyrrox::testing
