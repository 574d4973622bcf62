/*
 * Plays a desktop shell in memory for tests: windows, monitors, tray, status window and dialogs
 * are records that the shell's operations change and tests read back as copies. A page's command
 * enters through `invoke()`, passes through `route()` and ends in a CapturedAnswer, while the
 * `inject_` methods play what a user or the system would do. Most window setters go through
 * `change()` and most getters through `query()`. One mutex guards the state; listeners and
 * handlers are called after it is released, so they may call the shell again. The loop goes from
 * created to running to ended and does not start a second time.
 */
#include "support/fake_desktop_shell.h"

#include <algorithm>
#include <cmath>

namespace pyrrox::testing {
namespace {

std::string missing(std::string_view label) { return "window " + std::string(label) + " not found"; }

// The size as the operation log shows it, rounded to whole units with halves away from zero: a
// logical 800.4 by 600.5 becomes "logical 800x601".
std::string size_text(const platform::WindowSize& size) {
    return std::string(size.logical ? "logical " : "physical ") + std::to_string(std::lround(size.width)) + "x" +
           std::to_string(std::lround(size.height));
}

}  // namespace

// Counts the calls and keeps the latest result, so `answers()` reveals a command that was answered
// twice. The notification comes after the lock is released, which spares the woken thread a wait
// for the mutex.
void CapturedAnswer::set(bool ok, std::string body) {
    {
        std::lock_guard lock(mutex_);
        ++answers_;
        ok_ = ok;
        body_ = std::move(body);
    }
    changed_.notify_all();
}

// The condition is the count, not the notification: an answer that came before the call returns
// true at once, and a spurious wake-up goes back to waiting. False means that the limit passed
// without an answer.
bool CapturedAnswer::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return answers_ > 0; });
}

bool CapturedAnswer::answered() {
    std::lock_guard lock(mutex_);
    return answers_ > 0;
}

// Tells of the latest answer, so it means something once `answered()` or `wait()` has returned
// true.
bool CapturedAnswer::ok() {
    std::lock_guard lock(mutex_);
    return ok_;
}

std::string CapturedAnswer::body() {
    std::lock_guard lock(mutex_);
    return body_;
}

int CapturedAnswer::answers() {
    std::lock_guard lock(mutex_);
    return answers_;
}

// Starts with one primary monitor of 1920x1080 whose work area is 40 pixels lower than the screen,
// so tests can tell the two sizes apart.
FakeDesktopShell::FakeDesktopShell() {
    platform::Monitor monitor;
    monitor.name = "fake-1";
    monitor.size = {1920, 1080};
    monitor.work_area_size = {1920, 1040};
    monitors_.push_back(monitor);
    primary_ = 0;
}

// Sends a command as the page at `page_url` in window `label` would, and returns the place where
// its answer will appear. The answer may not be there yet on return, so wait for it before reading
// it.
std::shared_ptr<CapturedAnswer> FakeDesktopShell::invoke(const std::string& label, const std::string& command,
                                                         platform::InvokePayload payload, const std::string& page_url) {
    auto captured = std::make_shared<CapturedAnswer>();
    platform::Invocation invocation;
    invocation.window_label = label;
    invocation.page_url = page_url;
    // The origin is derived from the URL, so the two cannot disagree; a test picks another origin
    // by passing another URL.
    invocation.page_origin = platform::bridge::origin_of(page_url);
    invocation.command = command;
    invocation.payload = std::move(payload);
    // The responder shares ownership of the capture, so a late answer still has somewhere to go
    // after the test dropped its pointer.
    invocation.responder =
        platform::InvokeResponder([captured](bool ok, std::string body) { captured->set(ok, std::move(body)); });
    route(std::move(invocation));
    return captured;
}

void FakeDesktopShell::inject_page_load(const std::string& label, platform::WindowEvent::Kind kind,
                                        const std::string& url) {
    // A starting load replaces the page, so the label is forgotten in the event registry before
    // the listeners hear of the load. The other kinds leave the registry alone.
    if (kind == platform::WindowEvent::Kind::page_load_started) events().forget_window(label);
    platform::WindowEvent event;
    event.kind = kind;
    event.label = label;
    event.url = url;
    notify_window(event);
}

// Asks the window listeners for permission first. True means that one of them prevented the close
// and the window stays; otherwise the window is destroyed and the result is false. An unknown
// label still sends the close request, but no destroyed event follows it.
bool FakeDesktopShell::inject_close_request(const std::string& label) {
    platform::WindowEvent event;
    event.kind = platform::WindowEvent::Kind::close_requested;
    event.label = label;
    notify_window(event);
    // Reads the same event object that the listeners were given, as that is where they leave their
    // veto.
    if (event.close_prevented()) return true;
    inject_destroyed(label);
    return false;
}

void FakeDesktopShell::inject_destroyed(const std::string& label) {
    {
        std::lock_guard lock(mutex_);
        // Nothing erased means an unknown label or a window already gone. Stopping here gives one
        // destroyed event per window, even when `destroy()` and `cleanup()` both reach it.
        if (windows_.erase(label) == 0) return;
    }
    events().forget_window(label);
    platform::WindowEvent event;
    event.kind = platform::WindowEvent::Kind::destroyed;
    event.label = label;
    notify_window(event);
}

// Windows keep their monitor index when the list changes, so an index can point past the new end.
// Code that looks up a monitor has to check the range first, as `scale_locked()`, `center()` and
// `current_monitor()` do.
void FakeDesktopShell::set_monitors(std::vector<platform::Monitor> monitors, std::optional<std::size_t> primary) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
    primary_ = primary;
}

// Without a monitor the window has scale 1, `center()` leaves its position alone and
// `current_monitor()` is empty. An unknown label is ignored.
void FakeDesktopShell::place_window(const std::string& label, std::optional<std::size_t> monitor) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) found->second.monitor = monitor;
}

// Runs queued work on the calling thread and returns how many jobs ran. Jobs are taken one by one
// and run without the lock, so a job may post another, which runs in the same call: one job that
// posts a second gives 2. It also works before `run()`.
std::size_t FakeDesktopShell::run_posted() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            // Looked at again before each job, so a job that ends the loop stops the ones behind
            // it.
            if (posted_.empty() || loop_ == Loop::ended) return ran;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        work();
        ++ran;
    }
}

std::optional<FakeWindow> FakeDesktopShell::window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

// The specs in order of creation; entries stay after their window is destroyed.
std::vector<platform::WindowSpec> FakeDesktopShell::created() {
    std::lock_guard lock(mutex_);
    return created_;
}

std::vector<std::string> FakeDesktopShell::operations() {
    std::lock_guard lock(mutex_);
    return operations_;
}

std::vector<std::pair<std::string, std::string>> FakeDesktopShell::scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::vector<std::pair<std::string, std::string>> FakeDesktopShell::emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
}

std::vector<DeliveredEvent> FakeDesktopShell::delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
}

std::optional<int> FakeDesktopShell::exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

int FakeDesktopShell::restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
}

bool FakeDesktopShell::cleaned_up() {
    std::lock_guard lock(mutex_);
    return cleaned_up_;
}

std::map<std::string, platform::SchemeHandler> FakeDesktopShell::schemes() {
    std::lock_guard lock(mutex_);
    return schemes_;
}

// Does not block as a real loop would: it calls `ready`, runs the work posted so far and returns.
// Without an `exit()` the result is 0 and the loop still counts as running, so a test can go on
// using the shell and end it later. A second call returns 1 without calling `ready`.
int FakeDesktopShell::run(std::function<void()> ready) {
    {
        std::lock_guard lock(mutex_);
        if (loop_ != Loop::created) return 1;
        loop_ = Loop::running;
    }
    if (ready) ready();
    run_posted();
    std::lock_guard lock(mutex_);
    return exit_code_.value_or(0);
}

void FakeDesktopShell::on_loop_exit(std::function<void(int)> listener) {
    std::lock_guard lock(mutex_);
    exit_listeners_.push_back(std::move(listener));
}

// Work posted after the loop ended is dropped without a sign to the caller.
void FakeDesktopShell::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (loop_ != Loop::ended) posted_.push_back(std::move(work));
}

// Runs the work at once on the calling thread, also before `run()`; it fails just after the loop
// ended. The lock is released first because the work will usually call the shell.
Result<void> FakeDesktopShell::call_on_main(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (loop_ == Loop::ended) return fail("the desktop shell's event loop is not running");
    }
    work();
    return success();
}

// Shared end of `exit()` and `restart()`. The state changes before the listeners run, so they
// already see an ended loop and its exit code, and a `post()` from them has no effect.
void FakeDesktopShell::end_loop(int code) {
    std::vector<std::function<void(int)>> listeners;
    {
        std::lock_guard lock(mutex_);
        loop_ = Loop::ended;
        exit_code_ = code;
        posted_.clear();
        // A copy, so that the listeners run without the lock and one that registers another does
        // not disturb the iteration.
        listeners = exit_listeners_;
    }
    for (const auto& listener : listeners) listener(code);
}

// Works while the loop runs, so a call before `run()` or after an earlier exit fails and logs
// nothing. The operation is logged before the listeners run and therefore precedes whatever they
// log.
Result<void> FakeDesktopShell::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (loop_ != Loop::running) return fail("the desktop shell's event loop is not running");
        operations_.push_back("exit " + std::to_string(code));
    }
    end_loop(code);
    return success();
}

// Records the wish and ends the loop with code 0; nothing is started again. Since `exit(0)` leaves
// the same exit code, `restarts()` is what tells the two apart.
Result<void> FakeDesktopShell::restart() {
    {
        std::lock_guard lock(mutex_);
        if (loop_ != Loop::running) {
            return fail(platform::kEventLoopNotRunning, std::string(platform::kEventLoopNotRunningText));
        }
        ++restarts_;
        operations_.push_back("restart");
    }
    end_loop(0);
    return success();
}

// Destroys the remaining windows with their events, then marks the shell as cleaned up. The labels
// are copied first because `inject_destroyed()` takes entries out of the map.
void FakeDesktopShell::cleanup() {
    std::vector<std::string> labels = window_labels();
    for (const auto& label : labels) inject_destroyed(label);
    std::lock_guard lock(mutex_);
    cleaned_up_ = true;
    operations_.push_back("cleanup");
}

// Takes no lock itself: the caller must hold `mutex_`.
void FakeDesktopShell::log(std::string operation) { operations_.push_back(std::move(operation)); }

// The text makes each later `create_window()` fail with it until a call with no value lifts the
// failure.
void FakeDesktopShell::fail_window_creation(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    creation_failure_ = std::move(text);
}

// All refusals come before the first change, so a failed creation leaves no window, web context or
// log entry behind.
Result<void> FakeDesktopShell::create_window(const platform::WindowSpec& spec) {
    std::lock_guard lock(mutex_);
    if (creation_failure_) return fail(*creation_failure_);
    if (spec.label.empty()) return fail("a window needs a label");
    if (windows_.count(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    FakeWindow window;
    window.spec = spec;
    window.title = spec.title;
    window.visible = spec.visible;
    window.resizable = spec.resizable;
    window.inner_size = {std::llround(spec.inner_size.width), std::llround(spec.inner_size.height)};
    if (spec.min_size) window.min_size = platform::WindowSize{true, spec.min_size->width, spec.min_size->height};
    if (spec.max_size) window.max_size = platform::WindowSize{true, spec.max_size->width, spec.max_size->height};
    // Handles come from a counter that just goes up, so a window created again under an old label
    // gets a new one.
    window.handle = next_handle_++;
    // When there are monitors but none is primary, the window goes to the first one.
    if (!monitors_.empty()) window.monitor = primary_.value_or(0);
    // As the real shell: the default context serves a window without a data
    // folder of its own or on the default's folder; each other folder gets a
    // context of its own. Each is made the first time a window needs it.
    window.on_default_context = !spec.data_folder || spec.data_folder->folder == default_data_folder_;
    // The pair of flag and folder identifies a context. With a default folder "/a", a window
    // without a folder and one on "/a" both give the default context on "/a" and share it, while a
    // window on "/b" adds a second context.
    const FakeWebContext context{window.on_default_context,
                                 window.on_default_context ? default_data_folder_
                                                           : std::optional<platform::Path>(spec.data_folder->folder)};
    if (std::find(web_contexts_.begin(), web_contexts_.end(), context) == web_contexts_.end()) {
        web_contexts_.push_back(context);
    }
    windows_.emplace(spec.label, window);
    created_.push_back(spec);
    log("create " + spec.label);
    return success();
}

bool FakeDesktopShell::window_exists(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.find(label) != windows_.end();
}

std::vector<std::string> FakeDesktopShell::window_labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

// Common path of the window setters. An unknown label fails before anything is logged, so the
// operation log holds changes to existing windows alone. `apply` runs under `mutex_` and must not
// call a method that locks it again.
Result<void> FakeDesktopShell::change(std::string_view label, const std::string& operation,
                                      const std::function<void(FakeWindow&)>& apply) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return fail(missing(label));
    log(operation);
    apply(found->second);
    return success();
}

// Common path of the getters: reads one value under the lock and logs nothing. Callers name T
// explicitly, because it cannot be deduced from a lambda passed as a std::function. `read` must
// not lock `mutex_` again.
template <class T>
Result<T> FakeDesktopShell::query(std::string_view label, const std::function<T(const FakeWindow&)>& read) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return fail(missing(label));
    return read(found->second);
}

Result<void> FakeDesktopShell::minimize(std::string_view label) {
    return change(label, "minimize " + std::string(label), [](FakeWindow& w) { w.minimized = true; });
}

Result<void> FakeDesktopShell::unminimize(std::string_view label) {
    return change(label, "unminimize " + std::string(label), [](FakeWindow& w) { w.minimized = false; });
}

Result<void> FakeDesktopShell::show(std::string_view label) {
    return change(label, "show " + std::string(label), [](FakeWindow& w) { w.visible = true; });
}

Result<void> FakeDesktopShell::hide(std::string_view label) {
    return change(label, "hide " + std::string(label), [](FakeWindow& w) { w.visible = false; });
}

Result<void> FakeDesktopShell::focus(std::string_view label) {
    return change(label, "focus " + std::string(label), [](FakeWindow& w) { w.focused = true; });
}

Result<std::string> FakeDesktopShell::title(std::string_view label) {
    return query<std::string>(label, [](const FakeWindow& w) { return w.title; });
}

Result<void> FakeDesktopShell::set_title(std::string_view label, std::string_view title) {
    std::string text(title);
    return change(label, "set_title " + std::string(label) + " " + text, [&](FakeWindow& w) { w.title = text; });
}

// For callers that hold `mutex_` already. A window on no monitor, or on one that `set_monitors()`
// removed, has scale 1.
double FakeDesktopShell::scale_locked(const FakeWindow& window) const {
    if (window.monitor && *window.monitor < monitors_.size()) return monitors_[*window.monitor].scale_factor;
    return 1;
}

// Stores physical pixels: logical 800x600 on a monitor with scale 1.5 becomes 1200x900, while a
// physical size is kept apart from rounding. The log shows the size as it was asked for. The
// window's minimum and maximum are not applied.
Result<void> FakeDesktopShell::set_size(std::string_view label, const platform::WindowSize& size) {
    return change(label, "set_size " + std::string(label) + " " + size_text(size), [&](FakeWindow& w) {
        const double scale = size.logical ? scale_locked(w) : 1;
        w.inner_size = {std::llround(size.width * scale), std::llround(size.height * scale)};
    });
}

// Keeps the limit in the unit it came in and leaves the current size alone; no value removes the
// limit.
Result<void> FakeDesktopShell::set_min_size(std::string_view label, const std::optional<platform::WindowSize>& size) {
    return change(label, "set_min_size " + std::string(label) + " " + (size ? size_text(*size) : "none"),
                  [&](FakeWindow& w) { w.min_size = size; });
}

Result<void> FakeDesktopShell::set_max_size(std::string_view label, const std::optional<platform::WindowSize>& size) {
    return change(label, "set_max_size " + std::string(label) + " " + (size ? size_text(*size) : "none"),
                  [&](FakeWindow& w) { w.max_size = size; });
}

// Stores physical pixels like `set_size()`, using the scale of the monitor the window is on now:
// logical 100,50 at scale 2 becomes 200,100. The window stays assigned to that monitor wherever
// the position lies; `place_window()` moves it to another.
Result<void> FakeDesktopShell::set_position(std::string_view label, const platform::WindowPosition& position) {
    const std::string text = std::string(position.logical ? "logical " : "physical ") +
                             std::to_string(std::lround(position.x)) + "," + std::to_string(std::lround(position.y));
    return change(label, "set_position " + std::string(label) + " " + text, [&](FakeWindow& w) {
        const double scale = position.logical ? scale_locked(w) : 1;
        w.position = {std::llround(position.x * scale), std::llround(position.y * scale)};
    });
}

Result<void> FakeDesktopShell::set_resizable(std::string_view label, bool resizable) {
    return change(label, "set_resizable " + std::string(label) + (resizable ? " true" : " false"),
                  [&](FakeWindow& w) { w.resizable = resizable; });
}

// Centres in the work area, not on the whole screen: an 800x600 window in a 1920x1040 area at 0,0
// lands at 560,220. Without a valid monitor the call still succeeds and is logged, but the
// position stays.
Result<void> FakeDesktopShell::center(std::string_view label) {
    return change(label, "center " + std::string(label), [&](FakeWindow& w) {
        if (!w.monitor || *w.monitor >= monitors_.size()) return;
        const auto& area = monitors_[*w.monitor];
        w.position = {area.work_area_position.x + (area.work_area_size.width - w.inner_size.width) / 2,
                      area.work_area_position.y + (area.work_area_size.height - w.inner_size.height) / 2};
    });
}

// Plays a close that the listeners may prevent. Success means that the request was delivered, not
// that the window is gone; `window_exists()` tells that.
Result<void> FakeDesktopShell::request_close(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        if (windows_.find(label) == windows_.end()) return fail(missing(label));
        log("request_close " + std::string(label));
    }
    inject_close_request(std::string(label));
    return success();
}

// Removes the window without a close request, so no listener can prevent it.
Result<void> FakeDesktopShell::destroy(std::string_view label) {
    {
        std::lock_guard lock(mutex_);
        if (windows_.find(label) == windows_.end()) return fail(missing(label));
        log("destroy " + std::string(label));
    }
    inject_destroyed(std::string(label));
    return success();
}

Result<std::uint64_t> FakeDesktopShell::native_handle(std::string_view label) {
    return query<std::uint64_t>(label, [](const FakeWindow& w) { return w.handle; });
}

// The window's own folder, or else the shell's default. An empty optional is a success, meaning
// that no folder is set, and differs from the failure for an unknown label.
Result<std::optional<platform::Path>> FakeDesktopShell::web_view_data_folder(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return fail(missing(label));
    const FakeWindow& w = found->second;
    if (w.spec.data_folder) return std::optional<platform::Path>(w.spec.data_folder->folder);
    return default_data_folder_;
}

// The default folder can change until the default context exists, which happens with the first
// window on it or through `make_default_web_context()`. After that the same folder is accepted
// again and another one is refused. Contexts on folders of their own do not block the change.
Result<void> FakeDesktopShell::set_default_data_folder(std::optional<platform::Path> folder) {
    std::lock_guard lock(mutex_);
    const bool made = std::any_of(web_contexts_.begin(), web_contexts_.end(),
                                  [](const FakeWebContext& context) { return context.default_context; });
    if (!made) {
        default_data_folder_ = std::move(folder);
        return success();
    }
    if (folder == default_data_folder_) return success();
    return fail("the default web context keeps its data in " +
                (default_data_folder_ ? default_data_folder_->string() : std::string("memory")) + " already");
}

// Makes the default context without a window, which fixes the default folder from then on. A
// second call adds nothing.
void FakeDesktopShell::make_default_web_context() {
    std::lock_guard lock(mutex_);
    const FakeWebContext context{true, default_data_folder_};
    if (std::find(web_contexts_.begin(), web_contexts_.end(), context) == web_contexts_.end()) {
        web_contexts_.push_back(context);
    }
}

std::vector<FakeWebContext> FakeDesktopShell::web_contexts() {
    std::lock_guard lock(mutex_);
    return web_contexts_;
}

// Records the script with its window and does not run it. It goes to `scripts()`, not to the
// operation log.
Result<void> FakeDesktopShell::run_script(std::string_view label, std::string_view script) {
    std::lock_guard lock(mutex_);
    if (windows_.find(label) == windows_.end()) return fail(missing(label));
    scripts_.emplace_back(std::string(label), std::string(script));
    return success();
}

Result<double> FakeDesktopShell::scale_factor(std::string_view label) {
    return query<double>(label, [&](const FakeWindow& w) { return scale_locked(w); });
}

Result<platform::PhysicalSize> FakeDesktopShell::inner_size(std::string_view label) {
    return query<platform::PhysicalSize>(label, [](const FakeWindow& w) { return w.inner_size; });
}

// Fake windows have no frame, so the outer size equals the inner one, and the same holds for the
// positions.
Result<platform::PhysicalSize> FakeDesktopShell::outer_size(std::string_view label) {
    return query<platform::PhysicalSize>(label, [](const FakeWindow& w) { return w.inner_size; });
}

Result<platform::PhysicalPosition> FakeDesktopShell::inner_position(std::string_view label) {
    return query<platform::PhysicalPosition>(label, [](const FakeWindow& w) { return w.position; });
}

Result<platform::PhysicalPosition> FakeDesktopShell::outer_position(std::string_view label) {
    return query<platform::PhysicalPosition>(label, [](const FakeWindow& w) { return w.position; });
}

Result<bool> FakeDesktopShell::is_visible(std::string_view label) {
    return query<bool>(label, [](const FakeWindow& w) { return w.visible; });
}

Result<bool> FakeDesktopShell::is_minimized(std::string_view label) {
    return query<bool>(label, [](const FakeWindow& w) { return w.minimized; });
}

Result<bool> FakeDesktopShell::is_focused(std::string_view label) {
    return query<bool>(label, [](const FakeWindow& w) { return w.focused; });
}

// Two kinds of nothing: an unknown window is a failure, while a window on no valid monitor is a
// success with an empty optional.
Result<std::optional<platform::Monitor>> FakeDesktopShell::current_monitor(std::string_view label) {
    return query<std::optional<platform::Monitor>>(label, [&](const FakeWindow& w) {
        if (!w.monitor || *w.monitor >= monitors_.size()) return std::optional<platform::Monitor>();
        return std::optional<platform::Monitor>(monitors_[*w.monitor]);
    });
}

std::optional<platform::Monitor> FakeDesktopShell::primary_monitor() {
    std::lock_guard lock(mutex_);
    if (!primary_ || *primary_ >= monitors_.size()) return std::nullopt;
    return monitors_[*primary_];
}

std::vector<platform::Monitor> FakeDesktopShell::available_monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}

// The first handler of a name stays; a second registration fails and does not replace it.
Result<void> FakeDesktopShell::register_scheme(std::string_view name, platform::SchemeHandler handler) {
    std::lock_guard lock(mutex_);
    if (schemes_.count(std::string(name))) return fail("the scheme " + std::string(name) + " is registered already");
    schemes_.emplace(std::string(name), std::move(handler));
    return success();
}

// The core does the sending, and just events it accepted are recorded. The lock is taken after the
// core has returned, because `deliver_event()` takes the same one.
Result<void> FakeDesktopShell::emit(std::string_view event, std::string_view payload_json) {
    auto sent = DesktopShellCore::emit(event, payload_json);
    if (sent) {
        std::lock_guard lock(mutex_);
        emitted_.emplace_back(std::string(event), std::string(payload_json));
    }
    return sent;
}

// Where a real shell would run script in the page, this keeps the delivery for `delivered()`.
// Compare with `emitted()`, which has one entry per accepted event whoever listens.
void FakeDesktopShell::deliver_event(const std::string& label, std::uint64_t id, std::string_view event,
                                     std::string_view payload_json) {
    std::lock_guard lock(mutex_);
    delivered_.push_back(DeliveredEvent{label, id, std::string(event), std::string(payload_json)});
}

// The status window: its record lives in the shell, under the shell's lock.
class FakeStatusWindow final : public platform::StatusWindow {
public:
    // The shell is held by reference and must outlive this object. The record is shared with the
    // shell, so tests can still read its last state after this object is gone.
    FakeStatusWindow(FakeDesktopShell& shell, std::shared_ptr<FakeStatusWindowRecord> record)
        : shell_(shell), record_(std::move(record)) {}
    void set_text(std::string_view text) override {
        std::lock_guard lock(shell_.mutex_);
        if (record_->destroyed) return;
        record_->text = std::string(text);
        // Counts updates, also those that set the same text again.
        ++record_->text_sets;
    }
    std::string text() override {
        std::lock_guard lock(shell_.mutex_);
        return record_->text;
    }
    void set_button_enabled(std::size_t index, bool enabled) override {
        std::lock_guard lock(shell_.mutex_);
        // An index past the last button is ignored, as is a change after the window was destroyed.
        if (index < record_->enabled.size() && !record_->destroyed) record_->enabled[index] = enabled;
    }
    void show() override {
        std::lock_guard lock(shell_.mutex_);
        if (record_->destroyed) return;
        record_->visible = true;
        ++record_->shows;
    }
    void hide() override {
        std::lock_guard lock(shell_.mutex_);
        record_->visible = false;
    }
    bool visible() override {
        std::lock_guard lock(shell_.mutex_);
        return record_->visible;
    }
    void copy_text_to_clipboard() override {
        std::lock_guard lock(shell_.mutex_);
        // Goes to the shell's own string, which `clipboard()` returns; the system clipboard is not
        // touched.
        if (!record_->destroyed) shell_.clipboard_ = record_->text;
    }
    // Takes effect once: a second call returns before the event, so the owner hears `destroyed()`
    // a single time.
    void destroy() override {
        std::shared_ptr<platform::StatusWindowEvents> events;
        {
            std::lock_guard lock(shell_.mutex_);
            if (record_->destroyed) return;
            record_->destroyed = true;
            record_->visible = false;
            // The shell keeps the events of the newest status window alone. If another window has
            // been created since, they belong to that one, and an older window must not report its
            // end through them.
            if (shell_.status_record_ == record_) events = shell_.status_events_;
        }
        if (events) events->destroyed();
    }

private:
    FakeDesktopShell& shell_;
    std::shared_ptr<FakeStatusWindowRecord> record_;
};

// The new record and events replace those of an earlier status window, so the click, close and
// tick methods act on the newest one. Buttons start enabled, one flag per button in the spec.
Result<std::unique_ptr<platform::StatusWindow>> FakeDesktopShell::create_status_window(
    const platform::StatusWindowSpec& spec, std::shared_ptr<platform::StatusWindowEvents> events) {
    std::lock_guard lock(mutex_);
    if (status_failure_) return fail(*status_failure_);
    auto record = std::make_shared<FakeStatusWindowRecord>();
    record->spec = spec;
    record->enabled.assign(spec.buttons.size(), true);
    status_record_ = record;
    status_events_ = std::move(events);
    operations_.push_back("create_status_window " + spec.title);
    return std::unique_ptr<platform::StatusWindow>(std::make_unique<FakeStatusWindow>(*this, record));
}

std::optional<FakeStatusWindowRecord> FakeDesktopShell::status_window() {
    std::lock_guard lock(mutex_);
    if (!status_record_) return std::nullopt;
    return *status_record_;
}

std::string FakeDesktopShell::clipboard() {
    std::lock_guard lock(mutex_);
    return clipboard_;
}

void FakeDesktopShell::click_status_button(std::size_t index) {
    std::shared_ptr<platform::StatusWindowEvents> events;
    {
        std::lock_guard lock(mutex_);
        // A disabled or destroyed button takes no click.
        if (!status_record_ || status_record_->destroyed || index >= status_record_->enabled.size() ||
            !status_record_->enabled[index]) {
            return;
        }
        // The copied pointer keeps the events alive for the call below, even if another thread
        // creates a new status window meanwhile.
        events = status_events_;
    }
    events->button_clicked(index);
}

// Passes on the wish to close and changes nothing itself: the window stays until its owner calls
// `destroy()`.
void FakeDesktopShell::close_status_window() {
    std::shared_ptr<platform::StatusWindowEvents> events;
    {
        std::lock_guard lock(mutex_);
        if (!status_record_ || status_record_->destroyed) return;
        events = status_events_;
    }
    events->close_requested();
}

// Takes the place of a timer: a tick comes when the test asks for one, which keeps timing out of
// the tests.
void FakeDesktopShell::tick_status_window() {
    std::shared_ptr<platform::StatusWindowEvents> events;
    {
        std::lock_guard lock(mutex_);
        if (!status_record_ || status_record_->destroyed) return;
        events = status_events_;
    }
    events->tick();
}

void FakeDesktopShell::fail_status_window(std::optional<std::string> code) {
    std::lock_guard lock(mutex_);
    status_failure_ = std::move(code);
}

// Checks the image as far as the header, then replaces any earlier tray together with its
// handlers. A refused call leaves the earlier tray working and does not count in
// `trays_created()`.
Result<void> FakeDesktopShell::create_tray(const platform::TraySpec& spec, platform::TrayHandlers handlers) {
    std::lock_guard lock(mutex_);
    if (tray_failure_) return fail(*tray_failure_);
    // What a PNG decoder looks at first: the signature and the IHDR chunk.
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto& png = spec.png;
    // Reads four bytes as a big-endian number: 00 00 01 00 gives 256. The casts come before the
    // shifts because a byte would otherwise be promoted to a signed int, which a shift by 24 can
    // overflow.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
               std::uint32_t(png[at + 3]);
    };
    // 33 bytes are the 8 of the signature and the IHDR chunk: 4 for its length, 4 for its type, 13
    // of data and 4 of checksum. The size is tested first, so the reads up to byte 23 stay inside
    // the image.
    if (png.size() < 33 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
        std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
        return fail("the tray image cannot be decoded: not a PNG image");
    }
    FakeTrayRecord record;
    record.spec = spec;
    // The chunk's data starts at 8 + 4 + 4 = 16 with the width, and the height follows at 20.
    record.image_width = be32(16);
    record.image_height = be32(20);
    tray_ = std::move(record);
    tray_handlers_ = std::move(handlers);
    ++trays_created_;
    operations_.push_back("create_tray " + spec.tooltip);
    return success();
}

std::optional<FakeTrayRecord> FakeDesktopShell::tray() {
    std::lock_guard lock(mutex_);
    return tray_;
}

int FakeDesktopShell::trays_created() {
    std::lock_guard lock(mutex_);
    return trays_created_;
}

// The id is handed on without a look at the menu, so a test can also send one that the menu does
// not have. Without a tray or a handler nothing happens.
void FakeDesktopShell::click_tray_item(const std::string& id) {
    std::function<void(std::string_view)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!tray_) return;
        handler = tray_handlers_.menu_item;
    }
    if (handler) handler(id);
}

void FakeDesktopShell::tray_icon_event(const platform::TrayIconEvent& event) {
    std::function<void(const platform::TrayIconEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!tray_) return;
        handler = tray_handlers_.icon_event;
    }
    if (handler) handler(event);
}

void FakeDesktopShell::fail_tray(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    tray_failure_ = std::move(text);
}

Result<void> FakeDesktopShell::show_message_box(const platform::MessageBoxSpec& box) {
    std::lock_guard lock(mutex_);
    message_boxes_.push_back(box);
    operations_.push_back("message_box " + box.caption);
    return success();
}

std::vector<platform::MessageBoxSpec> FakeDesktopShell::message_boxes() {
    std::lock_guard lock(mutex_);
    return message_boxes_;
}

// Returns at once with an empty choice, as nobody is there to press a button. Boxes asked this way
// are listed apart from those of `show_message_box()`.
Result<std::optional<int>> FakeDesktopShell::ask_message_box(const platform::MessageBoxSpec& box) {
    std::lock_guard lock(mutex_);
    asked_message_boxes_.push_back(box);
    operations_.push_back("ask_message_box " + box.caption);
    return std::optional<int>();
}

Result<std::optional<platform::FileDialogChoice>> FakeDesktopShell::ask_file_dialog(
    const platform::FileDialogSpec& dialog) {
    std::lock_guard lock(mutex_);
    file_dialogs_.push_back(dialog);
    operations_.push_back("ask_file_dialog " + dialog.title);
    return std::optional<platform::FileDialogChoice>();
}

// Records the dialog, then calls the hook, so the hook already finds it in `task_dialogs()`. It
// runs without the lock and may act on the shell while the caller still waits for its answer,
// which is an empty choice in any case.
Result<std::optional<int>> FakeDesktopShell::ask_task_dialog(const platform::TaskDialogSpec& dialog) {
    std::function<void(const platform::TaskDialogSpec&)> hook;
    {
        std::lock_guard lock(mutex_);
        task_dialogs_.push_back(dialog);
        operations_.push_back("ask_task_dialog " + dialog.title);
        hook = task_dialog_hook_;
    }
    if (hook) hook(dialog);
    return std::optional<int>();
}

std::vector<platform::TaskDialogSpec> FakeDesktopShell::task_dialogs() {
    std::lock_guard lock(mutex_);
    return task_dialogs_;
}

// One hook at a time: a new one replaces the last, and an empty function removes it.
void FakeDesktopShell::on_task_dialog(std::function<void(const platform::TaskDialogSpec&)> hook) {
    std::lock_guard lock(mutex_);
    task_dialog_hook_ = std::move(hook);
}

std::vector<platform::MessageBoxSpec> FakeDesktopShell::asked_message_boxes() {
    std::lock_guard lock(mutex_);
    return asked_message_boxes_;
}

std::vector<platform::FileDialogSpec> FakeDesktopShell::file_dialogs() {
    std::lock_guard lock(mutex_);
    return file_dialogs_;
}

}  // namespace pyrrox::testing
