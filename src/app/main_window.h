// The main window's first reveal: it is created hidden and shown once its page
// has finished loading, so the user never sees an empty frame.
#pragma once

#include "commands/shell/managed_states.h"
#include "foundation/guarded_value.h"
#include "platform/desktop_shell.h"

namespace pyrrox::app {

// Whether the main window has been revealed in this start. Raised only by the
// page-load hook; lowered by the start-up view when it makes the main window
// anew, so the next finished load reveals it again.
struct MainWindowShowState {
    GuardedValue<bool> shown;
};

// Process-wide: raised every time the page-load hook reveals the main window.
bool main_window_shown();
void set_main_window_shown(bool shown);

// Un-minimizes, shows and focuses the window "main", in this order; a missing
// window or a refused request is ignored and does not stop the next.
void reveal_main_window(platform::DesktopShell& shell);

// The page-load hook. Acts only for the window "main" (whose native window the
// shell still knows) when its page has finished loading: the first such load
// reveals it and raises `shown` (the state's lock is held during the reveal);
// later ones do nothing. Without the state, or with its mutex broken, every
// finished load reveals it.
void show_main_window_once(platform::DesktopShell& shell, const commands::ManagedStates& states,
                           const platform::WindowEvent& event);

// The sizes the main window gets on a monitor, in logical pixels: the minimum,
// the maximum and the preferred size, all fitted to the work area less a
// margin of 48 logical pixels (at most 0.72, 1.44 and 0.9 of 1280 x 840).
struct MainWindowFit {
    platform::LogicalSize minimum;
    platform::LogicalSize maximum;
    platform::LogicalSize preferred;
    bool operator==(const MainWindowFit&) const = default;
};
MainWindowFit fit_main_window(const platform::Monitor& monitor);

// Fits the window "main" to its monitor (or else the primary one): minimum,
// maximum, size, then centred; without any monitor the sizes stay as they are.
// Then its close box hides it instead of closing it. Nothing without a window
// "main"; every step's failure is ignored.
void prepare_main_window(platform::DesktopShell& shell);

}  // namespace pyrrox::app
