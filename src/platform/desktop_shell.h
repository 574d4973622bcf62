// The desktop shell: the event loop, web-view windows by label, the command
// bridge between a window's page and native code, events to pages, and the
// application's URI scheme. The GTK 3 + WebKitGTK implementation is a module of
// its own (`pyrrox-desktop-shell.so` beside the executable), loaded only by the
// roles that open windows, so that no other role pays for loading GTK.
//
// Threads: `run` makes the calling thread the shell's main thread. Every other
// call may come from any thread; window operations are carried out on the main
// thread (the caller waits for them) and fail once the loop has ended.
// Listeners, the scheme handler and the decision hook's window work run on the
// main thread; invocations reach the application on the one dispatch thread
// "pyrrox-ipc", in arrival order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/tray.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct PhysicalSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

// A position or size handed to a setter, in logical or physical pixels.
struct WindowSize {
    bool logical = true;
    double width = 0;
    double height = 0;
    bool operator==(const WindowSize&) const = default;
};
struct WindowPosition {
    bool logical = true;
    double x = 0;
    double y = 0;
    bool operator==(const WindowPosition&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    bool operator==(const Monitor&) const = default;
};

// A web view's own data folder (storage, cache) instead of the shell's
// default one. The flag byte travels with it unchanged; the shell does not read it.
struct WebViewDataFolder {
    Path folder;
    std::uint8_t flag = 0;
    bool operator==(const WebViewDataFolder&) const = default;
};

// What a window shows: a path served by the application scheme
// ("<scheme>://localhost/<path>") or an absolute https URL.
struct WindowPage {
    enum class Kind { app, https };
    Kind kind = Kind::app;
    std::string target;

    static WindowPage app_path(std::string path) { return {Kind::app, std::move(path)}; }
    static WindowPage https_url(std::string url) { return {Kind::https, std::move(url)}; }
    bool operator==(const WindowPage&) const = default;
};

// A colour of 8-bit red, green and blue.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

struct WindowSpec {
    std::string label;
    WindowPage page;
    std::string title;
    // Both held within the primary monitor's work area (window_limits.h).
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    bool centered = false;
    bool visible = true;
    bool decorations = true;
    bool resizable = true;
    // Run in the top frame of every document the window loads, in this order,
    // before the document's own scripts (after the bridge's, in a bridge window).
    std::vector<std::string> initialization_scripts;
    std::optional<WebViewDataFolder> data_folder;
    // Whether the page gets `window.__PYRROX_IPC__` and the message handler.
    // A bridge window loads pages of the application scheme only.
    bool bridge = false;
    // What the window shows until its page paints, and behind a page that
    // paints no background of its own; none: the toolkit's and web view's own.
    std::optional<Rgb> background;
    bool operator==(const WindowSpec&) const = default;
};

struct WindowEvent {
    // `navigation_refused`: a bridge window kept its page, refusing a load of
    // anything but the application scheme (see navigation_policy.h).
    enum class Kind { page_load_started, page_load_finished, close_requested, destroyed, navigation_refused };
    Kind kind = Kind::page_load_started;
    std::string label;
    std::string url;  // the page load's or the refused navigation's URL; empty otherwise

    // A close-requested listener keeps the window open with this.
    void prevent_close() const { *prevented_ = true; }
    bool close_prevented() const { return *prevented_; }

private:
    std::shared_ptr<bool> prevented_ = std::make_shared<bool>(false);
};
using WindowListener = std::function<void(const WindowEvent&)>;

// A command call's payload: a JSON value, or raw bytes (an ArrayBuffer or
// Uint8Array on the page's side).
using InvokePayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Answers one command call of a page exactly once. Dropped unanswered, it
// rejects the call with "invoke dropped without an answer".
class InvokeResponder {
public:
    // `sink(ok, body)`: ok with the answer's JSON text, or the failure text.
    using Sink = std::function<void(bool ok, std::string body)>;

    InvokeResponder() = default;
    explicit InvokeResponder(Sink sink) : sink_(std::move(sink)) {}
    InvokeResponder(InvokeResponder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    InvokeResponder& operator=(InvokeResponder&& other) noexcept;
    InvokeResponder(const InvokeResponder&) = delete;
    InvokeResponder& operator=(const InvokeResponder&) = delete;
    ~InvokeResponder();

    // The answer as JSON text, written by the caller's own writer (key order kept).
    void resolve_json(std::string json_text);
    void resolve(const nlohmann::json& value) { resolve_json(value.dump()); }
    // The failure text reaches the page unchanged, as the rejection's string.
    void reject(std::string failure_text);
    bool answered() const { return !sink_; }

private:
    Sink sink_;
};

// One command call of a page, as the application receives it. The window label
// is that of the web view that received the message and the page URL its main
// frame's URI when the message arrived: neither is taken from the message.
struct Invocation {
    std::string window_label;
    std::string page_url;
    std::string page_origin;  // "<scheme>://<host>[:<port>]" of page_url, "null" without a host
    std::string command;
    InvokePayload payload;
    InvokeResponder responder;
};

// The application's commands: returns true when it took the call (it answers
// then, now or later, through the responder, and may move the invocation away);
// false leaves it to the bridge, which rejects "Command {name} not found".
using InvokeHandler = std::function<bool(Invocation&)>;

// The decision on a call of a built-in command "plugin:<name>|<command>":
// success lets the shell serve it for the calling window, a failure is the
// rejection text. Without a hook every built-in is "Command {name} not found".
struct BuiltinCall {
    std::string_view window_label;
    std::string_view page_url;
    std::string_view page_origin;
    std::string_view command;
};
using BuiltinDecision = std::function<Result<void>(const BuiltinCall&)>;

// A request to the application's scheme and the answer to it.
struct SchemeRequest {
    std::string method;
    std::string url;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::string body;
};
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

using EventListener = std::function<void(std::string_view event, std::string_view payload_json)>;

// A small native window beside the web windows: a read-only multi-line text
// above a row of push buttons (local start-up's wait window). Sizes are in
// pixels of the toolkit (logical ones under GTK).
struct StatusWindowSpec {
    std::string title;
    LogicalSize size{760, 440};          // centred on the primary monitor
    LogicalSize minimum_size{540, 260};  // the text keeps its margins and the buttons stay below it
    std::vector<std::string> buttons;    // left to right
    LogicalSize button_size{152, 32};
    // How often `tick` is called while the window exists.
    std::chrono::milliseconds tick{50};
};

// What a status window reports, on the main thread.
class StatusWindowEvents {
public:
    virtual ~StatusWindowEvents() = default;
    virtual void button_clicked(std::size_t index) = 0;
    // The close box (or the window manager's close request): the window stays
    // until `destroy`.
    virtual void close_requested() = 0;
    virtual void tick() = 0;
    // The window is gone; no call of it does anything any more.
    virtual void destroyed() = 0;
};

// A status window, created hidden. Every call on the shell's main thread.
class StatusWindow {
public:
    virtual ~StatusWindow() = default;
    virtual void set_text(std::string_view text) = 0;
    virtual std::string text() = 0;
    virtual void set_button_enabled(std::size_t index, bool enabled) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool visible() = 0;
    // Puts the whole text, exactly as set, on the clipboard.
    virtual void copy_text_to_clipboard() = 0;
    virtual void destroy() = 0;
};

// A message box as the shell shows it (see `message_box.h` for the call).
struct MessageBoxSpec {
    std::optional<std::uint64_t> owner;  // the owner window's native handle
    std::string text;
    std::string caption;
    std::uint32_t style = 0;  // MB_* bits: the icon; the buttons are OK
    bool operator==(const MessageBoxSpec&) const = default;
};

// A file-open dialog as the shell shows it (see `file_dialog.h` for the
// call). Paths are the display's own (Linux paths here).
struct FileDialogSpec {
    std::optional<std::uint64_t> owner;  // the owner window's native handle
    std::string title;
    bool pick_folders = false;
    // (display name, pattern) pairs, such as (".exe", "*.exe"); none in folder mode.
    std::vector<std::pair<std::string, std::string>> filters;
    std::optional<std::string> initial_folder;
    bool operator==(const FileDialogSpec&) const = default;
};

// A task dialog as the shell shows it (see `task_dialog.h` for the call): one
// button per custom button, each with its title and the note under it.
struct TaskDialogButtonSpec {
    int id = 0;
    std::string title;
    std::string note;
    bool operator==(const TaskDialogButtonSpec&) const = default;
};
struct TaskDialogSpec {
    std::optional<std::uint64_t> owner;  // the owner window's native handle
    std::string title;
    std::string main_instruction;
    std::string content;
    std::vector<TaskDialogButtonSpec> buttons;
    int default_button = 0;  // focused, so that Enter answers it
    bool cancellable = false;  // Esc and the close box answer IDCANCEL (2)
    std::uint32_t width = 0;   // in dialog units; 0: the shell's choice
    bool operator==(const TaskDialogSpec&) const = default;
};

// What a user answered in a file dialog: the chosen path, or none when cancelled.
struct FileDialogChoice {
    std::optional<std::string> path;
};

// What the shell's calls fail with once the loop has ended (or, from another
// thread, before it started): "the desktop shell's event loop is not running".
inline constexpr ErrorCode kEventLoopNotRunning{"desktop_shell_loop_not_running", Errc::unavailable};
inline constexpr std::string_view kEventLoopNotRunningText = "the desktop shell's event loop is not running";

class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // The event loop. `run` blocks the calling thread until the loop ends and
    // gives the exit code (0 unless `exit` asked for another); `ready` runs once
    // on the main thread when the loop runs. Listeners of the loop's end run on
    // the main thread just before `run` returns.
    virtual int run(std::function<void()> ready) = 0;
    virtual void on_loop_exit(std::function<void(int code)> listener) = 0;
    // Queues work for the main thread; dropped when the loop has ended.
    virtual void post(std::function<void()> work) = 0;
    // Runs work on the main thread and waits for it; inline when called there.
    // Fails when the loop has ended (or, from another thread, never started).
    virtual Result<void> call_on_main(std::function<void()> work) = 0;
    virtual bool on_main_thread() const = 0;
    // Ends the loop with `code`; fails when the loop is not running.
    virtual Result<void> exit(int code) = 0;
    // Starts the same program again with the same arguments, less the test
    // switches (`relaunch_application`), then ends the loop with 0. A loop
    // that is not running fails with kEventLoopNotRunning and starts nothing.
    virtual Result<void> restart() = 0;
    // Destroys every window and stops the dispatch thread, for a process that
    // ends without its loop; the loop takes no more work afterwards.
    virtual void cleanup() = 0;

    // The data folder of the default web context. The context is made when
    // it is first needed (a window on it, or an automation client's first
    // view), not when the shell opens: until then this names the folder it
    // will be made on (none: nothing kept on disk), in place of
    // `DesktopShellOptions::data_folder`. Once it is made, its own folder
    // (component by component) succeeds again and any other fails, changing
    // nothing.
    virtual Result<void> set_default_data_folder(std::optional<Path> folder) = 0;
    // Makes the default web context now, on the folder named so far, for a
    // start that knows its profile already; nothing when it is made.
    virtual void make_default_web_context() = 0;

    // Windows, by label.
    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    virtual bool window_exists(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual Result<void> minimize(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    virtual Result<void> focus(std::string_view label) = 0;
    virtual Result<std::string> title(std::string_view label) = 0;
    virtual Result<void> set_title(std::string_view label, std::string_view title) = 0;
    virtual Result<void> set_size(std::string_view label, const WindowSize& size) = 0;
    virtual Result<void> set_min_size(std::string_view label, const std::optional<WindowSize>& size) = 0;
    virtual Result<void> set_max_size(std::string_view label, const std::optional<WindowSize>& size) = 0;
    virtual Result<void> set_position(std::string_view label, const WindowPosition& position) = 0;
    virtual Result<void> set_resizable(std::string_view label, bool resizable) = 0;
    virtual Result<void> center(std::string_view label) = 0;
    // As the user's close box: close-requested listeners may keep the window.
    virtual Result<void> request_close(std::string_view label) = 0;
    // Destroys the window without asking its listeners.
    virtual Result<void> destroy(std::string_view label) = 0;
    // The native window handle (the X11 window id here, an HWND on Windows).
    virtual Result<std::uint64_t> native_handle(std::string_view label) = 0;
    // The data folder of the web context the window's web view was made on,
    // answered on the main thread: none for a context that keeps nothing on
    // disk. Fails for a window that does not exist.
    virtual Result<std::optional<Path>> web_view_data_folder(std::string_view label) = 0;
    // Runs a script in the window's top frame (its result is not waited for).
    virtual Result<void> run_script(std::string_view label, std::string_view script) = 0;

    virtual Result<double> scale_factor(std::string_view label) = 0;
    virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
    virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
    virtual Result<PhysicalPosition> inner_position(std::string_view label) = 0;
    virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Result<bool> is_minimized(std::string_view label) = 0;
    virtual Result<bool> is_focused(std::string_view label) = 0;

    // Monitors: the one the window is on, the primary one, all of them.
    virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;
    virtual std::vector<Monitor> available_monitors() = 0;

    // Listeners of one window, or of every window ("" as the label). They run
    // on the main thread; a listener id removes one.
    virtual std::uint64_t listen_window(std::string_view label, WindowListener listener) = 0;
    virtual void unlisten_window(std::uint64_t id) = 0;

    // Events: to every bridge window that listens for `event` and to in-process
    // listeners. Names hold letters, digits, "-", "/", ":" and "_" only; the
    // payload is JSON text.
    virtual Result<void> emit(std::string_view event, std::string_view payload_json) = 0;
    virtual std::uint64_t listen_event(std::string_view event, EventListener listener) = 0;
    virtual void unlisten_event(std::uint64_t id) = 0;

    // The application's URI scheme, secure and CORS-enabled, in every web
    // context the shell has or makes. The handler runs on the main thread.
    virtual Result<void> register_scheme(std::string_view name, SchemeHandler handler) = 0;

    virtual void set_invoke_handler(InvokeHandler handler) = 0;
    virtual void set_builtin_decision(BuiltinDecision decision) = 0;

    // The language of the dialogs the shell draws itself (the buttons of its
    // message boxes and file dialogs): the client's UI language code ("DE");
    // none or any other code is English (see dialog_buttons.h).
    virtual void set_interface_language(std::string language) = 0;
    virtual std::string interface_language() const = 0;

    // A status window, on the main thread only (elsewhere it fails). Failures
    // name the part that could not be made: "create_window_failed",
    // "create_status_label_failed", "create_action_button_failed".
    virtual Result<std::unique_ptr<StatusWindow>> create_status_window(const StatusWindowSpec& spec,
                                                                       std::shared_ptr<StatusWindowEvents> events) = 0;

    // The notification-area icon, kept until the shell ends (one per shell: a
    // second call replaces the first). Fails when the image cannot be decoded
    // or the icon, its menu or an item cannot be made; succeeds without an
    // icon when the desktop has no tray host.
    virtual Result<void> create_tray(const TraySpec& spec, TrayHandlers handlers) = 0;

    // Shows a message box transient for the window whose native handle is
    // `owner` (no such window: without an owner); not waited for, the user
    // dismisses it.
    virtual Result<void> show_message_box(const MessageBoxSpec& box) = 0;

    // Modal windows that wait for the user, asked from a thread other than the
    // main one (on the main thread they fail). A message box with the style's
    // buttons (Yes and No, the default button from the style) answers IDYES or
    // IDNO (closing it is No); a file dialog answers the choice. Both answer
    // none when the shell has nobody to ask (the recording shell), so the
    // caller takes the simulated machine's scripted answer.
    virtual Result<std::optional<int>> ask_message_box(const MessageBoxSpec& box) = 0;
    virtual Result<std::optional<FileDialogChoice>> ask_file_dialog(const FileDialogSpec& dialog) = 0;
    // A task dialog answers the id of the button pressed (IDCANCEL, 2, for Esc
    // or the close box of a cancellable one); none, as above, when nobody is
    // there to ask.
    virtual Result<std::optional<int>> ask_task_dialog(const TaskDialogSpec& dialog) = 0;
};

struct DesktopShellOptions {
    // The scheme that serves the application's pages (register it with
    // `register_scheme` before a window shows an application path).
    std::string application_scheme;
    // The default web context's data folder (its cache in `cache` below it),
    // made with its parents when the context is made; none: the default web
    // views keep nothing on disk. A window whose own data folder is this one
    // (component by component) is on the default context. Until the context
    // is made, `set_default_data_folder` may name another.
    std::optional<Path> data_folder;
    // The default context's web views automation-controlled, for WebDriver
    // (test builds only; one context of a process can be). An automation
    // client reaches the process once that context is made.
    bool test_automation = false;
    // Shown to an automation client.
    std::string application_name = "pyrrox";
    std::string application_version;
    // A root the account service's certificate may chain to besides the
    // system's (a test build's loopback service), and that service's host: a
    // page of that host whose certificate chains to this root and names the
    // host loads in every window; no other host is trusted through it. Empty:
    // the system's roots alone.
    std::string service_host;
    std::string service_root_pem;
};

// The start of `restart`: the same program again with the same arguments less
// the test switches, this process's single instance given up first (and taken
// back when the start fails), so the new process becomes the first instance.
Result<void> relaunch_application();

// Loads the shell module beside the executable and opens the shell on the
// calling thread (which becomes its main thread). Fails with the module's or
// the display's text; with automation asked for in a build without it, with
// "test automation is not available in this build".
Result<std::unique_ptr<DesktopShell>> open_desktop_shell(const DesktopShellOptions& options);
// The same from a named module file.
Result<std::unique_ptr<DesktopShell>> open_desktop_shell(const DesktopShellOptions& options, const Path& module);

}  // namespace pyrrox::platform
