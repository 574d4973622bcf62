// The window lease: each opening of a secondary window counts itself in the
// diagnostics operation gate's `open_window_count` from before the window is
// looked up until it was built or the opening failed. A cache clear switches
// the web view data folder every new window must use, so it refuses to start
// while the count is not zero, and an opening is refused while it runs.
#pragma once

#include <string_view>
#include <utility>

#include "vocabulary/result.h"

namespace pyrrox::commands::window {

inline constexpr std::string_view kWindowBusy = "cache_clear_window_busy";
inline constexpr std::string_view kWindowCounterExhausted = "cache_clear_window_counter_exhausted";

// Held while a window opens; gives its count back exactly once, when released
// or dropped.
class WindowLease {
public:
    WindowLease(WindowLease&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    WindowLease& operator=(WindowLease&&) = delete;
    WindowLease(const WindowLease&) = delete;
    WindowLease& operator=(const WindowLease&) = delete;
    ~WindowLease() { release(); }
    void release();

private:
    friend Result<WindowLease> acquire_window_lease();
    WindowLease() : held_(true) {}
    bool held_ = false;
};

// "cache_clear_window_busy" while a cache clear runs, "cache_clear_window_counter_exhausted"
// when the count is at its largest; otherwise the count rises by one.
Result<WindowLease> acquire_window_lease();

}  // namespace pyrrox::commands::window
