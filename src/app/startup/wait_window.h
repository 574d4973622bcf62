// The native wait window of local start-up: a small window with the live
// startup status and Retry, Export and Copy, for the time when there is no web
// front end to look at. It is shown only when start-up takes longer than 4
// seconds, at once when start-up fails before a main window exists, and never
// once the main window has taken over; closing it by hand before start-up is
// ready ends the application.
//
// GTK has one UI thread, so the window lives on the shell's main loop rather
// than on a thread of its own: what other threads send it (refresh, delayed
// show, show now, close) are posts to the main loop. `WaitWindowState` is what
// every thread shares; `WaitWindowProcedure` is the window's own logic on the
// main thread, over the shell's status window. Its two timers (the delayed
// show after 4 s, the refresh every 250 ms) run on an injectable clock, looked
// at on every tick of the view.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/guarded_value.h"
#include "platform/desktop_shell.h"
#include "vocabulary/result.h"

namespace pyrrox::app::startup {

inline constexpr std::string_view kWaitWindowFirstHeader = "正在准备客户端，请稍候… / Preparing Pyrrox…";
inline constexpr std::string_view kWaitWindowTitle = "Pyrrox";
inline constexpr std::string_view kWaitWindowRetryText = "恢复并重试 / Retry";
inline constexpr std::string_view kWaitWindowExportText = "导出 / Export";
inline constexpr std::string_view kWaitWindowCopyText = "复制详情 / Copy";
// The controls keep their Win32 ids.
inline constexpr int kWaitWindowRetryId = 101;
inline constexpr int kWaitWindowExportId = 102;
inline constexpr int kWaitWindowCopyId = 103;
inline constexpr std::chrono::milliseconds kWaitWindowDelayedShow{4000};
inline constexpr std::chrono::milliseconds kWaitWindowRefreshEvery{250};
inline constexpr std::string_view kWaitWindowSurfaceStage = "native_surface";
inline constexpr std::string_view kWaitWindowLockFailed = "cache_clear_wait_window_lock_failed";

enum class WaitWindowAction { retry, export_report };

class WaitWindowProcedure;

// Shared by the set-up closure, the window, the coordinator and the local
// actions worker.
struct WaitWindowState {
    explicit WaitWindowState(std::function<void()> on_close_callback)
        : on_close(std::move(on_close_callback)) {}

    // Ends the application; called at most once, by the window's close when
    // `closed` was not set before.
    const std::function<void()> on_close;

    GuardedValue<std::string> header{std::string(kWaitWindowFirstHeader)};

    std::mutex last_text_mutex;
    std::string last_text;  // what the text view shows

    std::mutex action_mutex;
    std::function<void(WaitWindowAction)> action;  // removed when the window goes or start-up is ready

    std::atomic<bool> closed{false};
    std::atomic<bool> delayed_show{false};
    std::atomic<bool> show_now{false};
    std::atomic<bool> suppressed{false};

    // The window while it exists; what other threads post to.
    std::mutex window_mutex;
    std::weak_ptr<WaitWindowProcedure> window;
    std::shared_ptr<WaitWindowProcedure> current_window();
};

enum class WaitWindowMessage { refresh, delayed_show, show_now, close, hide_for_good };

// The window's logic, on the shell's main thread only.
class WaitWindowProcedure final : public std::enable_shared_from_this<WaitWindowProcedure> {
public:
    WaitWindowProcedure(std::shared_ptr<WaitWindowState> state, platform::DesktopShell& shell, const Clock& clock);

    // Queues a message for the main thread (a post; dropped once the loop ended).
    void post(WaitWindowMessage message);
    void handle(WaitWindowMessage message);

    // The view's reports.
    void button_clicked(int control_id);
    void tick();
    void destroyed();

    bool exists() const { return view_ != nullptr; }
    bool delayed_show_pending() const { return delayed_show_due_.has_value(); }

private:
    friend Result<void> open_wait_window(const std::shared_ptr<WaitWindowState>&, platform::DesktopShell&,
                                         const Clock&);
    void refresh();
    void start_delayed_show();
    void show_unless_held_back();
    void close();
    void destroy_view();

    std::shared_ptr<WaitWindowState> state_;
    platform::DesktopShell& shell_;
    const Clock& clock_;
    std::unique_ptr<platform::StatusWindow> view_;
    std::shared_ptr<WaitWindowProcedure> keep_alive_;  // itself, while the view exists
    std::optional<std::chrono::steady_clock::time_point> delayed_show_due_;  // timer 1
    std::optional<std::chrono::steady_clock::time_point> refresh_due_;       // timer 2
};

// Creates the window on the main thread, as the window thread of a Win32
// build would: nothing when `closed` is set already; otherwise the window with
// its text and buttons, the first text at once, the refresh timer, and then
// shown at once (`show_now`), or after the delay (`delayed_show`), unless
// `suppressed`. A failure ("create_window_failed", "create_status_label_failed",
// "create_action_button_failed") sets `closed`, records a "native_surface"
// event with its code and removes the action callback; start-up goes on
// without the window.
Result<void> open_wait_window(const std::shared_ptr<WaitWindowState>& state, platform::DesktopShell& shell,
                              const Clock& clock = system_clock());

// Replaces the header text and, when the window exists, posts it a refresh.
// A broken text lock fails with "cache_clear_wait_window_lock_failed" and
// leaves the text as it was.
Result<void> set_wait_window_text(WaitWindowState& state, std::string_view text);

// Start-up failed before a main window exists: shown at once.
void show_wait_window_now(WaitWindowState& state);
// Start-up is ready: the buttons do nothing any more, and the window closes
// without ending the application.
void close_wait_window_for_ready(WaitWindowState& state);
// The main window has taken over: never shown again; the delayed show stops
// and the window hides.
void suppress_wait_window(WaitWindowState& state);

}  // namespace pyrrox::app::startup
