// How large a window may be made. A size asked for (by a page through the
// built-in window commands, or by a window's spec) is brought within the work
// area of the window's monitor, as the native window system keeps a window
// within reach of its screen: a page asking for 1e9 × 1e9 gets a window as
// large as the screen, not one whose surfaces the web process cannot allocate.
#pragma once

#include <optional>

#include "platform/desktop_shell.h"

namespace pyrrox::platform {

// The limit when no monitor is known: an 8K screen, in logical pixels.
inline constexpr LogicalSize kWindowLimitWithoutMonitor{7680, 4320};

// The largest size on `monitor`, in the unit of a size asked for in logical
// (`logical`) or physical pixels: the work area (the screen when the work area
// is empty), physical pixels divided by the monitor's scale for logical ones.
LogicalSize window_size_limit(const std::optional<Monitor>& monitor, bool logical);

// `size` with each side within 0 and the limit on `monitor`, in its own unit.
// A side that is not a number, or below 0, is 0 (callers refuse those first).
WindowSize clamp_window_size(const WindowSize& size, const std::optional<Monitor>& monitor);

}  // namespace pyrrox::platform
