/*
 * Keeps a status window in step with start-up while requests come from several threads. A request
 * first sets a flag or text in the shared WaitWindowState, then posts a message to the window
 * through the shell if there is one. Opening the window reads the same flags, so a request made
 * before it exists still takes effect. The view reports back through a weakly linked events
 * object, and its ticks drive both the delayed show and the periodic refresh. Once the view is
 * destroyed, late messages, clicks and ticks do nothing.
 */
#include "app/startup/wait_window.h"

#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/local_startup/startup_report.h"

namespace pyrrox::app::startup {
namespace {

// What the view reports goes to the window's logic while it lives.
class WaitWindowEvents final : public platform::StatusWindowEvents {
public:
    explicit WaitWindowEvents(std::weak_ptr<WaitWindowProcedure> window) : window_(std::move(window)) {}
    void button_clicked(std::size_t index) override {
        // Index 0 is Retry. This needs the control ids to be consecutive and in the order
        // open_wait_window lists the buttons.
        if (auto window = window_.lock()) window->button_clicked(kWaitWindowRetryId + static_cast<int>(index));
    }
    void close_requested() override {
        if (auto window = window_.lock()) window->handle(WaitWindowMessage::close);
    }
    void tick() override {
        if (auto window = window_.lock()) window->tick();
    }
    void destroyed() override {
        if (auto window = window_.lock()) window->destroyed();
    }

private:
    std::weak_ptr<WaitWindowProcedure> window_;
};

// Waits for a click being handled, since button_clicked runs the action under this mutex; the
// action itself must therefore never get here.
void remove_wait_window_action(WaitWindowState& state) {
    std::lock_guard lock(state.action_mutex);
    state.action = nullptr;
}

void wait_window_failed(WaitWindowState& state, std::string_view code) {
    // Set before the action is removed: run_startup_setup checks `closed` under the action lock,
    // so an action is either never stored or removed below.
    state.closed = true;
    local_startup::record_startup_event(kWaitWindowSurfaceStage, code, std::chrono::nanoseconds(0));
    remove_wait_window_action(state);
}

}  // namespace

std::shared_ptr<WaitWindowProcedure> WaitWindowState::current_window() {
    std::lock_guard lock(window_mutex);
    return window.lock();
}

WaitWindowProcedure::WaitWindowProcedure(std::shared_ptr<WaitWindowState> state, platform::DesktopShell& shell,
                                         const Clock& clock)
    : state_(std::move(state)), shell_(shell), clock_(clock) {}

// Holds the window weakly, so a message still queued when the window goes is dropped.
void WaitWindowProcedure::post(WaitWindowMessage message) {
    shell_.post([weak = weak_from_this(), message] {
        if (auto window = weak.lock()) window->handle(message);
    });
}

void WaitWindowProcedure::handle(WaitWindowMessage message) {
    if (!view_) return;
    switch (message) {
        case WaitWindowMessage::refresh:
            refresh();
            break;
        case WaitWindowMessage::delayed_show:
            // The flags may have changed since the message was posted, so they are read again
            // here.
            if (state_->closed || state_->suppressed || state_->show_now) return;
            start_delayed_show();
            break;
        case WaitWindowMessage::show_now:
            // Also makes the delay one-shot when tick sends this message.
            delayed_show_due_.reset();
            show_unless_held_back();
            break;
        case WaitWindowMessage::close:
            close();
            break;
        case WaitWindowMessage::hide_for_good:
            delayed_show_due_.reset();
            view_->hide();
            break;
    }
}

void WaitWindowProcedure::refresh() {
    std::string header;
    // If the lock fails, the report is made with an empty header.
    if (auto held = state_->header.lock()) header = **held;
    const auto text = local_startup::startup_report_text(header, local_startup::snapshot_local_startup_status());
    {
        std::lock_guard lock(state_->last_text_mutex);
        if (text != state_->last_text) {
            view_->set_text(text);
            state_->last_text = text;
        }
    }
    // Retry follows a fresh snapshot, not the one the text was made of.
    view_->set_button_enabled(0, local_startup::snapshot_local_startup_status().can_retry);
}

// A repeated call restarts the delay from now.
void WaitWindowProcedure::start_delayed_show() { delayed_show_due_ = clock_.steady_now() + kWaitWindowDelayedShow; }

void WaitWindowProcedure::show_unless_held_back() {
    if (state_->closed || state_->suppressed) return;
    view_->show();
}

void WaitWindowProcedure::button_clicked(int control_id) {
    if (!view_) return;
    if (control_id == kWaitWindowRetryId || control_id == kWaitWindowExportId) {
        // The callback runs with the action lock held: a Retry takes the
        // status lock here, an Export only hands a request on.
        std::lock_guard lock(state_->action_mutex);
        // Empty until set-up stores an action and again after closing; Retry and Export then do
        // nothing, while Copy still works.
        if (state_->action) {
            state_->action(control_id == kWaitWindowRetryId ? WaitWindowAction::retry
                                                            : WaitWindowAction::export_report);
        }
    } else if (control_id == kWaitWindowCopyId) {
        view_->copy_text_to_clipboard();
    }
}

void WaitWindowProcedure::tick() {
    if (!view_) return;
    const auto now = clock_.steady_now();
    if (delayed_show_due_ && now >= *delayed_show_due_) handle(WaitWindowMessage::show_now);
    if (view_ && refresh_due_ && now >= *refresh_due_) {
        refresh();
        // Counted from now, not from the missed time: a tick three intervals late causes one
        // refresh, not three.
        refresh_due_ = now + kWaitWindowRefreshEvery;
    }
}

// The exchange lets on_close run at most once, and not at all if close_wait_window_for_ready or a
// failure set `closed` first. The view is destroyed either way.
void WaitWindowProcedure::close() {
    delayed_show_due_.reset();
    // Closed by hand (not by start-up reaching ready): the application ends.
    if (!state_->closed.exchange(true) && state_->on_close) state_->on_close();
    destroy_view();
}

void WaitWindowProcedure::destroy_view() {
    if (view_) view_->destroy();  // reports `destroyed`
}

void WaitWindowProcedure::destroyed() {
    // Resetting keep_alive_ below may drop the last lasting owner, so this reference holds the
    // object until the method returns.
    auto self = shared_from_this();
    remove_wait_window_action(*state_);
    {
        std::lock_guard lock(state_->window_mutex);
        state_->window.reset();
    }
    delayed_show_due_.reset();
    refresh_due_.reset();
    // The view is inside its own report: it goes once that has returned.
    if (view_) {
        // Moving the view out empties view_, which turns the other handlers into no-ops; the empty
        // task only carries the view to a later turn of the loop.
        std::shared_ptr<platform::StatusWindow> gone(std::move(view_));
        shell_.post([gone] {});
    }
    keep_alive_.reset();
}

Result<void> open_wait_window(const std::shared_ptr<WaitWindowState>& state, platform::DesktopShell& shell,
                              const Clock& clock) {
    if (state->closed) return success();
    auto window = std::make_shared<WaitWindowProcedure>(state, shell, clock);
    platform::StatusWindowSpec spec;
    spec.title = std::string(kWaitWindowTitle);
    spec.buttons = {std::string(kWaitWindowRetryText), std::string(kWaitWindowExportText),
                    std::string(kWaitWindowCopyText)};
    auto view = shell.create_status_window(spec, std::make_shared<WaitWindowEvents>(window));
    if (!view) {
        wait_window_failed(*state, view.error());
        return view.failure();
    }
    window->view_ = std::move(view).value();
    window->keep_alive_ = window;  // until the view is destroyed
    {
        // Published before the flags are read below. Requests set their flag first and look for
        // the window second, so each one either finds the window or is seen here.
        std::lock_guard lock(state->window_mutex);
        state->window = window;
    }
    window->refresh();
    window->refresh_due_ = clock.steady_now() + kWaitWindowRefreshEvery;
    // Start-up may have closed the state meanwhile; the view goes without on_close being called.
    if (state->closed) {
        window->destroy_view();
        return success();
    }
    if (!state->suppressed) {
        // An immediate show wins over a delayed one.
        if (state->show_now) {
            window->view_->show();
        } else if (state->delayed_show) {
            window->start_delayed_show();
        }
    }
    return success();
}

Result<void> set_wait_window_text(WaitWindowState& state, std::string_view text) {
    {
        auto held = state.header.lock();
        if (!held) return fail(std::string(kWaitWindowLockFailed));
        **held = std::string(text);
    }
    // Without a window the stored text waits for the first refresh in open_wait_window.
    if (auto window = state.current_window()) window->post(WaitWindowMessage::refresh);
    return success();
}

void show_wait_window_now(WaitWindowState& state) {
    // Lifts an earlier suppression, which would otherwise hold the show back.
    state.suppressed = false;
    state.show_now = true;
    if (auto window = state.current_window()) window->post(WaitWindowMessage::show_now);
}

void close_wait_window_for_ready(WaitWindowState& state) {
    // Must precede the message, or close would take it for a close by hand and call on_close.
    state.closed = true;
    remove_wait_window_action(state);
    if (auto window = state.current_window()) window->post(WaitWindowMessage::close);
}

void suppress_wait_window(WaitWindowState& state) {
    // Set first, so a show handled later is held back too. The window stays open and hidden, and
    // show_wait_window_now can still bring it back.
    state.suppressed = true;
    if (auto window = state.current_window()) window->post(WaitWindowMessage::hide_for_good);
}

}  // namespace pyrrox::app::startup
