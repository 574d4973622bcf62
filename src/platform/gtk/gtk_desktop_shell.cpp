// The desktop shell on GTK 3 and WebKitGTK (libwebkit2gtk-4.1), under X11.
// Everything GTK and WebKit is touched on the main thread only; other threads
// reach it through `call_on_main`. Messages of a page arrive on the main thread
// and go, with the window's label and page URL taken there, to the dispatch
// thread "pyrrox-ipc"; answers and events go back to the page as arguments of a
// JavaScript function call, never as script text.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <chrono>
#include <thread>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/desktop_bridge.h"
#include "platform/desktop_shell_module.h"
#include "platform/dialog_buttons.h"
#include "platform/gtk/gtk_status_window.h"
#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/page_value_collector.h"
#include "platform/navigation_policy.h"
#include "platform/random.h"
#include "platform/test_switches.h"
#include "platform/ui_languages.h"
#include "platform/window_limits.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform::gtk {
namespace {

// The one failure text for work the main loop did not take up: call_on_main gives it, and so do
// exit, create_tray and a dialog wait that the loop's end cuts short.
constexpr const char* kLoopNotRunning = "the desktop shell's event loop is not running";
// serve_scheme tests this before each read and not after it, so a body of exactly 8 MiB is still
// read to its end, while a longer one reaches the handler cut off between one byte and one chunk
// (16384 bytes) above the limit. A handler can therefore tell an oversized body by its size.
constexpr std::size_t kMaxSchemeRequestBody = 8u * 1024 * 1024;

std::string window_missing(std::string_view label) { return "window " + std::string(label) + " not found"; }

// A coordinate or a side for the toolkit's int pixels, which X11 keeps in 16
// bits: never out of that range, whatever the double held.
int toolkit_pixels(double value) {
    // Needed ahead of the clamp: NaN compares false with both bounds, so std::clamp would hand it
    // on and std::lround has no defined result for it. The infinities take this path too and give
    // 0, not the nearer bound.
    if (!std::isfinite(value)) return 0;
    // Clamped first, so the rounded value fits an int on any platform. Halves round away from
    // zero: 99.5 gives 100, -0.5 gives -1, and 40000 gives 32767.
    return static_cast<int>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

// For widths and heights, which GTK wants positive. 0.3 rounds to 0 and becomes 1; a negative or
// non-finite side also becomes 1. Coordinates go through toolkit_pixels instead, since they may be
// zero or negative.
int toolkit_side(double value) { return std::max(1, toolkit_pixels(value)); }

// Work for the main thread, shared with the threads that wait for it. Once the
// loop has ended, queued work is dropped and its waiters are told so.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    // Moves forward only: run() takes created to running, and end() takes either of them to ended.
    // A shell that is cleaned up without having run goes straight from created to ended.
    enum class State { created, running, ended };

    // Held jointly by the pending set, the idle source and, for call_on_main, the waiting thread.
    // The promise is fulfilled once, by whichever of run_task and end() took the task out of the
    // pending set.
    struct Task {
        std::function<void()> work;
        std::promise<bool> done;  // true: ran; false: dropped
    };

    // A snapshot that may be out of date as soon as the lock is released. Code that must not lose
    // a race with end() relies on the check push() makes under the same lock as its insertion.
    State state() {
        std::lock_guard lock(mutex_);
        return state_;
    }

    void set_running() {
        std::lock_guard lock(mutex_);
        state_ = State::running;
    }

    // Ends the queue for good and releases the threads blocked in call_on_main. The idle sources
    // of dropped tasks stay with GLib; should one still fire, run_task finds its task gone from
    // the set and does nothing. A second call finds nothing pending.
    void end() {
        std::set<std::shared_ptr<Task>> dropped;
        {
            std::lock_guard lock(mutex_);
            state_ = State::ended;
            dropped.swap(pending_);
        }
        // Done after the lock is released, so a waiter that wakes and asks for state() at once
        // does not run into a mutex still held here.
        for (const auto& task : dropped) task->done.set_value(false);
    }

    // Queues `work`; false when the loop has ended (or, with `need_running`,
    // does not run yet).
    std::shared_ptr<Task> push(std::function<void()> work, bool need_running) {
        // Built outside the lock; under it there is just the state check and the insertion. A null
        // return means the work was not queued and will not run.
        auto task = std::make_shared<Task>();
        task->work = std::move(work);
        {
            std::lock_guard lock(mutex_);
            // Checked in the same critical section as the insertion: end() can then not slip
            // between the two and leave a task pending that nobody would run or drop. call_on_main
            // asks for a running loop because it blocks; post does not, so its work may wait for
            // run() to start.
            if (state_ == State::ended || (need_running && state_ != State::running)) return nullptr;
            // Goes in before the idle source exists. The other way round, the main thread could
            // fire the source first, find no such task and skip the work, and a waiter would stay
            // blocked until the loop ended.
            pending_.insert(task);
        }
        // The source carries its own references to queue and task, so both outlive the shell if
        // the source does. GLib calls the destroy notify when the source is removed, whether or
        // not it ran, and that frees the pair. shared_from_this needs the queue to be owned by a
        // shared_ptr, as queue_ is.
        auto* carried = new std::pair<std::shared_ptr<MainQueue>, std::shared_ptr<Task>>(shared_from_this(), task);
        // May be called from any thread and wakes the main context. The default priority is higher
        // than the one idle work usually gets, so queued work does not wait behind redraws and
        // other low-priority sources.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* entry = static_cast<std::pair<std::shared_ptr<MainQueue>, std::shared_ptr<Task>>*>(data);
                entry->first->run_task(entry->second);
                return G_SOURCE_REMOVE;
            },
            carried,
            [](gpointer data) {
                delete static_cast<std::pair<std::shared_ptr<MainQueue>, std::shared_ptr<Task>>*>(data);
            });
        return task;
    }

private:
    // Runs on the main thread, from the idle source. The work runs with the mutex released, since
    // it may itself push more work or ask for the state, and std::mutex cannot be locked twice by
    // one thread.
    void run_task(const std::shared_ptr<Task>& task) {
        {
            std::lock_guard lock(mutex_);
            // Erasing settles the race with end(): the side that takes the task out of the set is
            // the one that sets its promise. Setting it twice would throw.
            if (pending_.erase(task) == 0) return;  // dropped at the end
        }
        try {
            task->work();
        } catch (...) {
            // Set on this path as well, or a thread waiting in call_on_main would not be woken.
            // The value says that the work was taken up, not that it succeeded.
            task->done.set_value(true);
            throw;
        }
        task->done.set_value(true);
    }

    std::mutex mutex_;
    State state_ = State::created;
    std::set<std::shared_ptr<Task>> pending_;
};

struct Window;

// Kept for as long as the shell lives: entries are added by register_scheme and none is removed,
// so prepare_context can give the whole set to a context made later.
struct SchemeEntry {
    std::string name;
    SchemeHandler handler;
};

class GtkDesktopShell;

// The record behind one toplevel, owned by windows_ through a unique_ptr. Its address is the user
// data of the signals connected in create_window_here, so it must not move while they are
// connected; window_destroyed disconnects them before the record is freed. Main thread only.
struct Window {
    GtkDesktopShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Decides whether the view gets the shim, the message handler and the navigation check.
    // deliver() sends nothing to a window without it.
    bool bridge = false;
    // What the shim in the top frame puts before each message it posts.
    std::string frame_key;
    // The data folder of the web context the view was made on; none for one
    // that keeps nothing on disk.
    std::optional<Path> data_folder;
    // Counts the documents the view committed: answers meant for an earlier
    // document are dropped.
    std::uint64_t generation = 0;
    // The address the window was opened on, loaded again when the view's web
    // process ends; and how often it ended in a row without a page finishing.
    std::string page_url;
    int ends_without_page = 0;
    // Both limits are kept in logical pixels because GTK replaces all geometry hints at once: a
    // change of one has to send the other again.
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
};

// What the dispatch thread needs to know of a page's message, copied on the main thread as it
// arrives. Since URL and generation are taken then, a navigation that follows does not change
// which page the call is attributed to.
struct Message {
    std::string label;
    std::string url;
    std::string text;
    std::uint64_t generation = 0;
};

// Lives on two threads of its own concern. The constructing thread is the main thread and owns
// windows, contexts and tray; the dispatcher decodes page messages and routes them as commands.
// They meet in queue_, for work going to the main thread, and in messages_, for calls going to the
// dispatcher. The order of use is open(), run() once, then cleanup(), which the destructor also
// calls.
class GtkDesktopShell final : public bridge::DesktopShellCore {
public:
    GtkDesktopShell(const DesktopShellOptions& options, const DesktopShellHost& host);
    ~GtkDesktopShell() override;

    // Comes before everything else: it initializes GTK and starts the dispatch thread. After a
    // failure the object can only be destroyed.
    Result<void> open();

    int run(std::function<void()> ready) override;
    void on_loop_exit(std::function<void(int)> listener) override;
    void post(std::function<void()> work) override;
    Result<void> call_on_main(std::function<void()> work) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    Result<void> exit(int code) override;
    Result<void> restart() override;
    void cleanup() override;

    Result<void> set_default_data_folder(std::optional<Path> folder) override;
    // Fixes the default data folder early: once the context exists, set_default_data_folder
    // accepts just the folder it already has. The result is dropped, so a call the loop refuses
    // leaves no context and reports nothing.
    void make_default_web_context() override { (void)call_on_main([this] { (void)default_context(); }); }
    Result<void> create_window(const WindowSpec& spec) override;
    bool window_exists(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    Result<void> minimize(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> focus(std::string_view label) override;
    Result<std::string> title(std::string_view label) override;
    Result<void> set_title(std::string_view label, std::string_view title) override;
    Result<void> set_size(std::string_view label, const WindowSize& size) override;
    Result<void> set_min_size(std::string_view label, const std::optional<WindowSize>& size) override;
    Result<void> set_max_size(std::string_view label, const std::optional<WindowSize>& size) override;
    Result<void> set_position(std::string_view label, const WindowPosition& position) override;
    Result<void> set_resizable(std::string_view label, bool resizable) override;
    Result<void> center(std::string_view label) override;
    Result<void> request_close(std::string_view label) override;
    Result<void> destroy(std::string_view label) override;
    Result<std::uint64_t> native_handle(std::string_view label) override;
    Result<std::optional<Path>> web_view_data_folder(std::string_view label) override;
    Result<void> run_script(std::string_view label, std::string_view script) override;
    Result<double> scale_factor(std::string_view label) override;
    Result<PhysicalSize> inner_size(std::string_view label) override;
    Result<PhysicalSize> outer_size(std::string_view label) override;
    Result<PhysicalPosition> inner_position(std::string_view label) override;
    Result<PhysicalPosition> outer_position(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<bool> is_minimized(std::string_view label) override;
    Result<bool> is_focused(std::string_view label) override;
    Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
    std::optional<Monitor> primary_monitor() override;
    std::vector<Monitor> available_monitors() override;
    Result<void> register_scheme(std::string_view name, SchemeHandler handler) override;
    Result<std::unique_ptr<StatusWindow>> create_status_window(const StatusWindowSpec& spec,
                                                               std::shared_ptr<StatusWindowEvents> events) override {
        // Not passed on to the main thread: the caller has to be there already. It works before
        // the loop runs as well as during it, and is refused once the loop has ended.
        if (!on_main_thread() || queue_->state() == MainQueue::State::ended) return fail("create_window_failed");
        return make_gtk_status_window(spec, std::move(events));
    }
    Result<void> create_tray(const TraySpec& spec, TrayHandlers handlers) override;
    Result<void> show_message_box(const MessageBoxSpec& box) override;
    Result<std::optional<int>> ask_message_box(const MessageBoxSpec& box) override;
    Result<std::optional<FileDialogChoice>> ask_file_dialog(const FileDialogSpec& dialog) override;
    Result<std::optional<int>> ask_task_dialog(const TaskDialogSpec& dialog) override;

    // The window whose X11 id is `owner`, or null (main thread).
    GtkWindow* window_of_handle(std::optional<std::uint64_t> owner);
    // Shows the dialog `make` builds on the main thread and waits, on the
    // calling thread, for the answer its response gives.
    template <class Answer>
    Result<Answer> wait_for_dialog(const std::function<GtkWidget*()>& make,
                                   std::function<Answer(GtkDialog*, gint)> answer_of, Answer closed);
    // The owner's page takes no input while `dialog` is open (main thread).
    void hold_owner_page(GtkWidget* dialog);
    static void release_owner_page(GtkWidget* dialog, gpointer data);

    // Signal handlers (main thread).
    void message_arrived(Window& window, WebKitJavascriptResult* result);
    void load_changed(Window& window, WebKitLoadEvent event);
    void web_process_ended(Window& window, WebKitWebProcessTerminationReason reason);
    bool certificate_refused(Window& window, const char* failing_uri, GTlsCertificate* certificate);
    bool close_requested(Window& window);
    bool decide_policy(Window& window, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void window_destroyed(Window& window);
    WebKitWebView* automation_view();
    void serve_scheme(const std::string& name, WebKitURISchemeRequest* request);

protected:
    void deliver_event(const std::string& label, std::uint64_t id, std::string_view event,
                       std::string_view payload_json) override;

private:
    // Runs `body` on the main thread with the window `label`.
    template <class T, class F>
    Result<T> with_window(std::string_view label, F body);
    // The pointer is good until the window is destroyed, so it must not be kept across a return to
    // the main loop; look the label up again instead, as release_owner_page does.
    Window* find(std::string_view label);

    // The default context, made on `default_folder_` the first time it is asked for.
    WebKitWebContext* default_context();
    WebKitWebContext* context_for(const std::optional<WebViewDataFolder>& folder);
    void prepare_context(WebKitWebContext* context);
    void add_scheme_to(WebKitWebContext* context, const std::string& name);
    Result<void> create_window_here(const WindowSpec& spec);
    void deliver(const std::string& label, std::uint64_t generation, const char* kind, std::uint64_t id, bool ok,
                 std::string_view body, std::string_view event);
    void apply_geometry(Window& window);
    double scale_of(Window& window);
    GdkMonitor* monitor_of(Window& window);
    void dispatch_loop();
    // A page's message, checked and queued for the dispatch thread (main thread).
    void read_message(Window& window, WebKitJavascriptResult* result);

    DesktopShellOptions options_;
    DesktopShellHost host_;
    // Taken while the object is being constructed: the thread that creates the shell is the one
    // that must open it, run its loop and clean it up.
    std::thread::id main_thread_ = std::this_thread::get_id();
    // Shared because idle sources hold references that may outlast the shell. Responders hold a
    // weak reference and so notice when the queue has gone.
    std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
    // Atomic because exit() may be called from any thread. run() reads it after gtk_main has
    // returned, so of several exit calls before then the last code stored is the one reported.
    std::atomic<int> exit_code_{0};
    // Guarded by exit_mutex_, as listeners may be added from any thread while run() is copying the
    // list.
    std::vector<std::function<void(int)>> exit_listeners_;
    std::mutex exit_mutex_;

    // Main thread only.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    WebKitWebContext* default_context_ = nullptr;  // none until first needed
    std::optional<Path> default_folder_;           // where it keeps its data
    std::map<Path, WebKitWebContext*> folder_contexts_;
    std::map<std::string, std::unique_ptr<SchemeEntry>> schemes_;
    GtkWidget* blank_window_ = nullptr;
    WebKitWebView* blank_view_ = nullptr;
    std::unique_ptr<GtkTrayIcon> tray_;
    PageValueCollector page_values_;

    // The dispatch thread and its queue.
    std::mutex dispatch_mutex_;
    std::condition_variable dispatch_wake_;
    std::deque<Message> messages_;
    // Written by cleanup() and read by dispatch_loop(), both under dispatch_mutex_. It is tested
    // ahead of the queue, so messages still waiting are abandoned at the end instead of being
    // worked off.
    bool dispatch_stop_ = false;
    // Started as the last step of open() and joined in cleanup(). After a failed open() it is not
    // joinable, which cleanup() checks.
    std::thread dispatcher_;
};

// --- signal trampolines -------------------------------------------------------

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->message_arrived(*window, result);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->load_changed(*window, event);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->web_process_ended(*window, reason);
}

// TRUE tells WebKit that the failure has been handled: certificate_refused has then started the
// load again. With FALSE the load fails in WebKit's usual way.
gboolean on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                       gpointer data) {
    auto* window = static_cast<Window*>(data);
    return window->shell->certificate_refused(*window, failing_uri, certificate) ? TRUE : FALSE;
}

// TRUE keeps the window open. With FALSE GTK goes on to destroy the toplevel, and on_destroy
// follows.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    return window->shell->close_requested(*window) ? TRUE : FALSE;
}

void on_view_close(WebKitWebView*, gpointer data) {
    // A page's window.close() asks like the close box does.
    auto* window = static_cast<Window*>(data);
    // WebKit only reports the wish to close, so the toplevel is destroyed here when no listener
    // objects. That ends in window_destroyed, which frees the record: `window` must not be used
    // after this line.
    if (!window->shell->close_requested(*window)) gtk_widget_destroy(window->window);
}

// The record is freed inside window_destroyed, so nothing may follow that call here.
void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell->window_destroyed(*window);
}

// TRUE means a decision has been made on `decision`; FALSE leaves it to WebKit's default, which
// lets the load go on.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* window = static_cast<Window*>(data);
    return window->shell->decide_policy(*window, decision, type) ? TRUE : FALSE;
}

GtkWidget* on_create_popup(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // pages open no windows of their own
}

// The session asks for the view its client is to drive. The view stays owned by its window and is
// merely lent here.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkDesktopShell*>(data)->automation_view();
}

// Emitted on the default context when an automation client connects. The session itself is what
// asks for views, so its signal has to be connected now, before the client can request one.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<GtkDesktopShell*>(data);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

// One for each pair of scheme and web context, so a single callback serves all schemes and can
// tell which was asked for. WebKit frees it through the destroy notify given at registration.
struct SchemeContext {
    GtkDesktopShell* shell;
    std::string name;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* context = static_cast<SchemeContext*>(data);
    context->shell->serve_scheme(context->name, request);
}

// For the borrowed strings of GLib and WebKit getters, where null means absent: it copies, turns
// null into an empty string and does not free its argument. A string the caller owns still needs
// its g_free.
std::string to_text(const char* text) { return text ? std::string(text) : std::string(); }

// A dialog in a language written right to left, mirrored as a whole: GTK
// takes each widget's direction from the process locale unless it is set.
void set_direction_throughout(GtkWidget* widget, GtkTextDirection direction) {
    // Recurses through gtk_container_forall, which also visits a container's internal children;
    // gtk_container_foreach would leave those out. Widgets added later are not covered, so this
    // has to run after the dialog has its buttons.
    gtk_widget_set_direction(widget, direction);
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                set_direction_throughout(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
            },
            GINT_TO_POINTER(direction));
    }
}

void mirror_for_language(GtkWidget* dialog, const std::string& language) {
    if (dialog_right_to_left(language)) set_direction_throughout(dialog, GTK_TEXT_DIR_RTL);
}

// Whether two addresses share scheme, host and port (both parsed).
bool same_origin(const std::string& a, const std::string& b) {
    // An empty or unparsable address gives null and so shares an origin with nothing, not even
    // with an equal string.
    GUri* first = a.empty() ? nullptr : g_uri_parse(a.c_str(), G_URI_FLAGS_NONE, nullptr);
    GUri* second = b.empty() ? nullptr : g_uri_parse(b.c_str(), G_URI_FLAGS_NONE, nullptr);
    // Ports are compared as written, g_uri_get_port giving -1 when there is none. An https address
    // with :443 spelled out therefore counts as different from the same one without it, and
    // web_process_ended then falls back to the window's first address.
    const bool same = first && second && to_text(g_uri_get_scheme(first)) == to_text(g_uri_get_scheme(second)) &&
                      to_text(g_uri_get_host(first)) == to_text(g_uri_get_host(second)) &&
                      g_uri_get_port(first) == g_uri_get_port(second);
    if (first) g_uri_unref(first);
    if (second) g_uri_unref(second);
    return same;
}

// A web context's data folder is made with its parents when the context is
// made on it, as WebView2 makes its user data folder. Should that fail, WebKit
// tries again when it first writes there.
void create_data_folder(const Path& folder) { (void)platform::create_directories(folder); }

// --- the shell ----------------------------------------------------------------

GtkDesktopShell::GtkDesktopShell(const DesktopShellOptions& options, const DesktopShellHost& host)
    : options_(options), host_(host), default_folder_(options.data_folder) {}

// On another thread than the main one cleanup() still stops the dispatcher but leaves the widgets
// alone, so the shell should be destroyed on the thread that made it. Calling cleanup() beforehand
// does no harm.
GtkDesktopShell::~GtkDesktopShell() { cleanup(); }

namespace {

// A busy X server can refuse a new client for a moment (it resets the
// connection or its queue of new ones is full); a start right after another
// program of the display ended, as a relaunch is, meets that most. A display
// that is named is asked again for a while before the start gives up.
constexpr int kDisplayOpenAttempts = 100;
// The first attempt counts among the 100, which leaves 99 pauses of 100 ms: a display that keeps
// refusing holds up the start for about 9.9 seconds, plus the time the attempts take.
constexpr std::chrono::milliseconds kDisplayOpenPause{100};

// Uses gtk_init_check, which reports failure, where gtk_init would end the process. A missing or
// empty DISPLAY fails at once, since waiting cannot make it appear.
bool open_display() {
    if (gtk_init_check(nullptr, nullptr)) return true;
    const char* display = g_getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    // Starts at 1 because the attempt above was the first.
    for (int attempt = 1; attempt < kDisplayOpenAttempts; ++attempt) {
        std::this_thread::sleep_for(kDisplayOpenPause);
        if (gtk_init_check(nullptr, nullptr)) return true;
    }
    return false;
}

}  // namespace

// The order matters. The backend is chosen before GTK opens a display, since it has no effect
// afterwards, and the program name is set before initialization because GDK derives the window
// class from it. The dispatch thread comes last, so a failed open leaves no thread behind.
Result<void> GtkDesktopShell::open() {
    // Both are needed, the option and a build that supports it. Asking for automation without that
    // support stops the start instead of being ignored.
    if (options_.test_automation && !test_automation_built()) {
        return fail("test automation is not available in this build");
    }
    // Native handles are X11 window ids.
    gdk_set_allowed_backends("x11");
    if (!options_.application_name.empty()) g_set_prgname(options_.application_name.c_str());
    if (!open_display()) {
        const char* display = g_getenv("DISPLAY");
        return fail("the desktop shell cannot open the display " + std::string(display ? display : "(DISPLAY unset)"));
    }
    // No web context yet: the default one is made on the folder it is given
    // by the time a window needs it.
    dispatcher_ = std::thread([this] { dispatch_loop(); });
    return success();
}

namespace {

// The machine's preferred user-interface languages, most wanted first, as the
// web view's own languages: WebView2 gives its pages the user's Windows
// display language, so a page here reads the same `navigator.language`.
std::vector<std::string> preferred_ui_languages() {
    // An empty result is normal when the platform gives no list; prepare_context then leaves
    // WebKit's own choice of languages alone.
    std::vector<std::string> languages;
    auto list = get_user_preferred_ui_languages();
    if (!list) return languages;
    std::u16string_view rest = *list;
    // The list holds strings that each end in a null, with one more null after the last. "de-DE",
    // null, "en-US", null, null gives two entries: after the second, the view begins with a null
    // and the loop stops.
    while (!rest.empty() && rest.front() != u'\0') {
        const auto end = rest.find(u'\0');
        languages.push_back(utf16::to_utf8(rest.substr(0, end)));
        // A last name without its terminator is kept as well; leaving here avoids stepping past
        // the end of the view.
        if (end == std::u16string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return languages;
}

}  // namespace

// Applied to each context as soon as it is made, before a view exists on it. Here it receives the
// schemes registered so far; register_scheme adds later ones to the contexts that already exist,
// so registrations and contexts may come in either order.
void GtkDesktopShell::prepare_context(WebKitWebContext* context) {
    // WebKit's most frugal cache model, meant for viewers of local content: it trades cached
    // resources for less memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const auto languages = preferred_ui_languages();
    if (!languages.empty()) {
        std::vector<const gchar*> names;
        for (const auto& language : languages) names.push_back(language.c_str());
        // WebKit expects an array of C strings ended by a null pointer. The entries point into
        // `languages`, which must stay unchanged until the call has been made.
        names.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context, names.data());
    }
    for (const auto& [name, entry] : schemes_) add_scheme_to(context, name);
}

void GtkDesktopShell::add_scheme_to(WebKitWebContext* context, const std::string& name) {
    // Owned by the registration from the next call on; the destroy notify there deletes it.
    auto* data = new SchemeContext{this, name};
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_scheme_request, data,
                                           [](gpointer p) { delete static_cast<SchemeContext*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Pages of the scheme then count as a secure context, as https pages do, which some web APIs
    // require. The next call lets other origins address the scheme through CORS requests, whose
    // headers the scheme's handler answers.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

// Made on first use so that set_default_data_folder can still choose the folder until then. The
// folder is read once, here; the choice between disk and memory stands for the rest of the shell's
// life. Main thread only.
WebKitWebContext* GtkDesktopShell::default_context() {
    if (default_context_) return default_context_;
    if (default_folder_) {
        create_data_folder(*default_folder_);
        const std::string data = default_folder_->string();
        const std::string cache = (*default_folder_ / "cache").string();
        auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                                 data.c_str(), "base-cache-directory", cache.c_str(),
                                                                 nullptr));
        default_context_ = webkit_web_context_new_with_website_data_manager(manager);
        // The context keeps its own reference to the manager, so the one from creation is given
        // up.
        g_object_unref(manager);
    } else {
        // Without a folder cookies, storage and cache live in memory and are gone when the context
        // is.
        default_context_ = webkit_web_context_new_ephemeral();
    }
    prepare_context(default_context_);
    // Made and allowed in one turn of the loop: an automation client that
    // reaches the process from here on finds the context it drives.
    if (options_.test_automation) {
        webkit_web_context_set_automation_allowed(default_context_, TRUE);
        g_signal_connect(default_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return default_context_;
}

// Succeeds while no default context exists, and afterwards only for the folder already in use, so
// repeating the same call is harmless. "No folder" compares equal to "no folder", which covers a
// context kept in memory.
Result<void> GtkDesktopShell::set_default_data_folder(std::optional<Path> folder) {
    // Filled in by the work on the main thread. Capturing locals by reference is possible because
    // call_on_main returns only after the work has run or can no longer run; when it was refused,
    // `outcome` is empty and must not be read.
    std::optional<Result<void>> outcome;
    auto ran = call_on_main([&] {
        if (!default_context_) {
            default_folder_ = std::move(folder);
            outcome.emplace(success());
        } else if (folder == default_folder_) {
            outcome.emplace(success());
        } else {
            outcome.emplace(fail("the default web context keeps its data in " +
                                 (default_folder_ ? default_folder_->string() : std::string("memory")) + " already"));
        }
    });
    if (!ran) return ran;
    return std::move(*outcome);
}

// Windows with the same folder share one context, and with it their cookies and storage. The
// pointer is lent: contexts stay with the shell and are reused by windows opened later.
WebKitWebContext* GtkDesktopShell::context_for(const std::optional<WebViewDataFolder>& folder) {
    if (!folder) return default_context();
    // The default context's own folder (compared component by component) is
    // that context: one context per folder, and the windows on it stay
    // WebDriver handles in a test build.
    if (default_folder_ && folder->folder == *default_folder_) return default_context();
    // Keyed by the path as given, so two spellings of one folder that do not compare equal as
    // paths would get a context each.
    auto found = folder_contexts_.find(folder->folder);
    if (found != folder_contexts_.end()) return found->second;
    // WebKit listens for automation clients from its first context on: the
    // one that allows automation comes first, so that no session is lost.
    if (options_.test_automation) (void)default_context();
    create_data_folder(folder->folder);
    const std::string data = folder->folder.string();
    const std::string cache = (folder->folder / "cache").string();
    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                             data.c_str(), "base-cache-directory", cache.c_str(),
                                                             nullptr));
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    prepare_context(context);
    folder_contexts_.emplace(folder->folder, context);
    return context;
}

// Blocks in gtk_main until the work queued by exit() quits it. `ready` is posted and not called
// directly, so it runs inside the loop, after work that was posted before run().
int GtkDesktopShell::run(std::function<void()> ready) {
    if (!on_main_thread()) {
        std::fprintf(stderr, "pyrrox: the desktop shell's loop must run on the thread that opened it\n");
        return 1;
    }
    // An ended queue cannot be revived, hence one run for each shell; a second call returns 1
    // without entering the loop.
    if (queue_->state() != MainQueue::State::created) {
        std::fprintf(stderr, "pyrrox: the desktop shell's loop runs only once\n");
        return 1;
    }
    queue_->set_running();
    if (ready) post(std::move(ready));
    gtk_main();
    // Comes before the listeners: threads waiting for the main thread are released first, so a
    // listener that waits for such a thread is not blocked by it.
    queue_->end();
    const int code = exit_code_.load();
    std::vector<std::function<void(int)>> listeners;
    {
        std::lock_guard lock(exit_mutex_);
        // Called from a copy with the mutex free, so a listener may itself call on_loop_exit. One
        // added at that point is stored but not called.
        listeners = exit_listeners_;
    }
    for (const auto& listener : listeners) listener(code);
    return code;
}

void GtkDesktopShell::on_loop_exit(std::function<void(int)> listener) {
    std::lock_guard lock(exit_mutex_);
    exit_listeners_.push_back(std::move(listener));
}

// Does not wait and reports nothing. Work posted before run() is kept until the loop starts; after
// the loop's end it is dropped. Captures have to own their data, because the caller has moved on
// by the time the work runs.
void GtkDesktopShell::post(std::function<void()> work) { (void)queue_->push(std::move(work), false); }

// On the main thread the work runs at once, nested in whatever is running, and even before the
// loop starts; this lets windows be made ahead of run(). From another thread it needs a running
// loop and blocks until the work is done, so the main thread must not be waiting for that thread.
Result<void> GtkDesktopShell::call_on_main(std::function<void()> work) {
    if (on_main_thread()) {
        if (queue_->state() == MainQueue::State::ended) return fail(kLoopNotRunning);
        work();
        return success();
    }
    auto task = queue_->push(std::move(work), true);
    if (!task) return fail(kLoopNotRunning);
    // Blocks on the task's promise; false comes from end(), when the loop stopped before the task
    // had its turn.
    if (!task->done.get_future().get()) return fail(kLoopNotRunning);
    return success();
}

// May be called from any thread. The quit travels as queued work, so on the main thread the
// current callback still finishes first. The code is stored ahead of it, in time for run() to read
// it.
Result<void> GtkDesktopShell::exit(int code) {
    if (queue_->state() != MainQueue::State::running) return fail(kLoopNotRunning);
    exit_code_.store(code);
    if (!queue_->push([] { gtk_main_quit(); }, true)) return fail(kLoopNotRunning);
    return success();
}

Result<void> GtkDesktopShell::restart() {
    if (queue_->state() != MainQueue::State::running) {
        return fail(kEventLoopNotRunning, std::string(kEventLoopNotRunningText));
    }
    if (!host_.relaunch) return fail("restart is not available in this build");
    // The new process is started before this one agrees to leave: if the relaunch fails, the shell
    // keeps running and the caller gets the reason.
    if (auto started = host_.relaunch(); !started) return started;
    return exit(0);
}

// Stops things in the order they depend on one another: main-thread work is refused, the
// dispatcher is stopped and joined, and then windows and tray go, which the dispatcher can no
// longer ask for. Safe to repeat, since a second call finds no thread to join and no window.
void GtkDesktopShell::cleanup() {
    // On the main thread the loop is given up: work still waiting for it is
    // refused, so a command that waits on the main thread cannot hold up the
    // dispatch thread's end (nor run on a shell that is gone).
    if (on_main_thread()) queue_->end();
    {
        // Set under the mutex although it is a plain flag: otherwise the dispatcher could test it,
        // miss the change and go to sleep just after the notification had passed.
        std::lock_guard lock(dispatch_mutex_);
        dispatch_stop_ = true;
    }
    dispatch_wake_.notify_all();
    // A thread cannot join itself, so a cleanup started from the dispatch thread skips the join.
    // The thread ends by itself when it next looks at the stop flag.
    if (dispatcher_.joinable() && dispatcher_.get_id() != std::this_thread::get_id()) dispatcher_.join();
    if (on_main_thread()) {
        // The widgets are collected first because destroying one runs window_destroyed, which
        // erases its entry from windows_ and would invalidate an iterator of a loop over the map.
        std::vector<GtkWidget*> open;
        for (const auto& [label, window] : windows_) open.push_back(window->window);
        for (GtkWidget* widget : open) gtk_widget_destroy(widget);
        tray_.reset();
        if (blank_window_) {
            gtk_widget_destroy(blank_window_);
            blank_window_ = nullptr;
            blank_view_ = nullptr;
        }
    }
}

// The map's std::less<> comparator allows the lookup by string_view without building a string.
Window* GtkDesktopShell::find(std::string_view label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

// The frame of the calls that address a window by label. Lookup and body run in one piece of
// main-thread work, so the window cannot vanish between them. The result is a refusal by the loop,
// "not found", or what `body` returned. `body` may capture the caller's locals by reference, since
// the caller is blocked meanwhile.
template <class T, class F>
Result<T> GtkDesktopShell::with_window(std::string_view label, F body) {
    std::optional<Result<T>> outcome;
    auto ran = call_on_main([&] {
        Window* window = find(label);
        if (!window) {
            outcome.emplace(fail(window_missing(label)));
            return;
        }
        outcome.emplace(body(*window));
    });
    if (!ran) return ran.failure();
    return std::move(*outcome);
}

namespace {

// The window and its view in `colour` wherever the page has painted nothing:
// the toolkit's window behind the view, and the view's own base under a page
// without a background of its own.
void paint_background(GtkWidget* window, WebKitWebView* view, Rgb colour) {
    // GDK takes channels from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2. Alpha is fixed at 1, so
    // nothing shows through.
    const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &rgba);
    // The text takes 37 characters and a terminator, well inside the buffer. Red 255, green 128
    // and blue 0 are written as #ff8000.
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red, colour.green,
                  colour.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window's style context holds its own reference, so the provider lives as long as the
    // window uses it.
    g_object_unref(provider);
}

}  // namespace

Result<void> GtkDesktopShell::create_window(const WindowSpec& spec) {
    std::optional<Result<void>> outcome;
    auto ran = call_on_main([&] { outcome.emplace(create_window_here(spec)); });
    if (!ran) return ran;
    return std::move(*outcome);
}

// Builds a window in one turn of the main loop. The refusals come before the view and the toplevel
// exist. Then the record, the user scripts, the view, the toplevel and the signals are set up, in
// that order; the page starts loading only when all of it is in place.
Result<void> GtkDesktopShell::create_window_here(const WindowSpec& spec) {
    if (spec.label.empty()) return fail("a window needs a label");
    if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
    std::string url;
    if (spec.page.kind == WindowPage::Kind::app) {
        if (options_.application_scheme.empty()) return fail("the desktop shell has no application scheme");
        std::string_view path = spec.page.target;
        while (path.starts_with('/')) path.remove_prefix(1);
        // Leading slashes were removed above, so "index.html" and "/index.html" open the same
        // address and an empty target opens the root.
        url = options_.application_scheme + "://localhost/" + std::string(path);
    } else {
        const std::string& target = spec.page.target;
        if (target.size() < 8 || g_ascii_strncasecmp(target.c_str(), "https://", 8) != 0 ||
            bridge::origin_of(target) == "null") {
            return fail("a window's page must be an absolute https URL: " + target);
        }
        url = target;
    }

    WebKitWebContext* context = context_for(spec.data_folder);
    // Only the default context has automation allowed, so a window on a folder of its own is not
    // marked as controlled, even in a test run.
    const bool automated = options_.test_automation && context == default_context_;

    auto window = std::make_unique<Window>();
    window->shell = this;
    window->label = spec.label;
    window->bridge = spec.bridge;
    // Reading spec.data_folder is sound here: context_for returns the default context when no
    // folder was asked for, so any other context implies that one was.
    window->data_folder = context == default_context_ ? default_folder_ : std::optional<Path>(spec.data_folder->folder);
    // The window opens on the primary monitor: no larger than its work area.
    const std::optional<Monitor> screen = primary_monitor();
    const WindowSize inner = clamp_window_size({true, spec.inner_size.width, spec.inner_size.height}, screen);
    // The minimum is held to the screen as well. GTK enforces it over the chosen size, so a
    // minimum wider than the work area would undo the clamping of the inner size.
    if (spec.min_size) {
        const WindowSize least = clamp_window_size({true, spec.min_size->width, spec.min_size->height}, screen);
        window->min_size = LogicalSize{least.width, least.height};
    }
    window->max_size = spec.max_size;
    window->content = webkit_user_content_manager_new();
    if (spec.bridge) {
        // A new key for each window. The shim that carries it is injected into the top frame only,
        // so read_message can tell that frame's messages from a subframe's. Without a key the
        // window is not opened at all.
        auto key = random_hex(16);
        if (!key) return fail("a bridge window needs a frame key: " + key.error());
        window->frame_key = std::move(key).value();
        const std::string shim = bridge::shim_script(window->frame_key);
        // Document start puts the shim in place before any script of the page runs, so the page
        // can use the bridge from its first line on.
        WebKitUserScript* script =
            webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(window->content, script);
        webkit_user_script_unref(script);
        // The signal's detail is the handler's name. It is connected before the handler is
        // registered, so no message can arrive without a receiver.
        const std::string signal = "script-message-received::" + std::string(bridge::kMessageHandler);
        g_signal_connect(window->content, signal.c_str(), G_CALLBACK(on_script_message), window.get());
        webkit_user_content_manager_register_script_message_handler(window->content,
                                                                    std::string(bridge::kMessageHandler).c_str());
    }
    // Added after the shim, so these scripts can count on the bridge in a window that has one.
    // They too run in the top frame only.
    for (const auto& source : spec.initialization_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(window->content, script);
        webkit_user_script_unref(script);
    }

    // The context, the content manager and the automation flag are construct-only properties of
    // the view; none can be changed later. That is why the record's content manager and its
    // scripts are made first.
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                window->content, "is-controlled-by-automation", automated ? TRUE : FALSE,
                                                nullptr));
    g_object_unref(window->content);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(window->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Goes together with on_create_popup, which gives no view to a page that asks for a window
    // anyway.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window->window);
    // Done before anything is shown, so the window does not flash in the theme's colour while the
    // page loads.
    if (spec.background) paint_background(window->window, window->view, *spec.background);
    gtk_window_set_title(gtk_window, spec.title.c_str());
    gtk_window_set_default_size(gtk_window, toolkit_side(inner.width), toolkit_side(inner.height));
    gtk_window_set_decorated(gtk_window, spec.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(gtk_window, spec.resizable ? TRUE : FALSE);
    if (spec.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    apply_geometry(*window);

    // The handlers get the record's address. Moving the unique_ptr into windows_ further down
    // moves ownership only, so the address stays right.
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
    g_signal_connect(window->view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), window.get());
    g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), window.get());
    g_signal_connect(window->view, "close", G_CALLBACK(on_view_close), window.get());
    g_signal_connect(window->view, "create", G_CALLBACK(on_create_popup), window.get());
    // Windows with a bridge have their navigation checked, because a page that navigates there
    // would come to hold the bridge. Other windows navigate freely.
    if (spec.bridge) g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete_event), window.get());
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window.get());

    // The view is shown in any case and the toplevel only on request: show() later touches just
    // the toplevel, which would otherwise appear empty.
    gtk_widget_show(GTK_WIDGET(window->view));
    if (spec.visible) gtk_widget_show(window->window);
    // Read now, since `window` is empty once it has been moved into the map.
    WebKitWebView* view = window->view;
    window->page_url = url;
    // Entered before the load starts, so that a listener told of a load event can already find the
    // window by its label.
    windows_.emplace(spec.label, std::move(window));
    webkit_web_view_load_uri(view, url.c_str());
    return success();
}

// Sends both limits in one call because GTK replaces all hints each time. The mask says which
// fields count: with a minimum of 800 by 600 and no maximum only the minimum bit is set and the
// zero maximum is ignored. With neither, the hints are cleared.
void GtkDesktopShell::apply_geometry(Window& window) {
    GdkGeometry geometry{};
    int mask = 0;
    if (window.min_size) {
        geometry.min_width = toolkit_side(window.min_size->width);
        geometry.min_height = toolkit_side(window.min_size->height);
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (window.max_size) {
        geometry.max_width = toolkit_side(window.max_size->width);
        geometry.max_height = toolkit_side(window.max_size->height);
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window.window), nullptr, mask ? &geometry : nullptr,
                                  static_cast<GdkWindowHints>(mask));
}

// Also false when the call could not reach the main thread, so a false answer does not prove that
// a label is free; create_window checks that itself.
bool GtkDesktopShell::window_exists(std::string_view label) {
    bool exists = false;
    (void)call_on_main([&] { exists = find(label) != nullptr; });
    return exists;
}

// In the sorted order of the map, not in order of creation. Empty too when the loop cannot be
// reached.
std::vector<std::string> GtkDesktopShell::window_labels() {
    std::vector<std::string> labels;
    (void)call_on_main([&] {
        for (const auto& [label, window] : windows_) labels.push_back(label);
    });
    return labels;
}

// Only a request to the window manager: success means it was sent, and is_minimized may say
// otherwise until the window's state has changed.
Result<void> GtkDesktopShell::minimize(std::string_view label) {
    return with_window<void>(label, [](Window& w) -> Result<void> {
        gtk_window_iconify(GTK_WINDOW(w.window));
        return success();
    });
}

Result<void> GtkDesktopShell::unminimize(std::string_view label) {
    return with_window<void>(label, [](Window& w) -> Result<void> {
        gtk_window_deiconify(GTK_WINDOW(w.window));
        return success();
    });
}

Result<void> GtkDesktopShell::show(std::string_view label) {
    return with_window<void>(label, [](Window& w) -> Result<void> {
        gtk_widget_show(w.window);
        return success();
    });
}

// The page goes on living behind a hidden window, and its label stays taken; destroy() is what
// ends both.
Result<void> GtkDesktopShell::hide(std::string_view label) {
    return with_window<void>(label, [](Window& w) -> Result<void> {
        gtk_widget_hide(w.window);
        return success();
    });
}

Result<void> GtkDesktopShell::focus(std::string_view label) {
    return with_window<void>(label, [](Window& w) -> Result<void> {
        // Presenting also shows a hidden window and restores a minimized one before raising it.
        // The view then takes the focus within the window, so keys go to the page.
        gtk_window_present(GTK_WINDOW(w.window));
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
        return success();
    });
}

Result<std::string> GtkDesktopShell::title(std::string_view label) {
    return with_window<std::string>(label, [](Window& w) -> Result<std::string> {
        return to_text(gtk_window_get_title(GTK_WINDOW(w.window)));
    });
}

Result<void> GtkDesktopShell::set_title(std::string_view label, std::string_view title) {
    // A string_view need not end in a null, which GTK requires, hence the copy.
    std::string text(title);
    return with_window<void>(label, [&](Window& w) -> Result<void> {
        gtk_window_set_title(GTK_WINDOW(w.window), text.c_str());
        return success();
    });
}

// GTK's scale is a whole number. At least 1, so that callers can divide by it.
double GtkDesktopShell::scale_of(Window& window) {
    return std::max(1, gtk_widget_get_scale_factor(window.window));
}

// GTK sizes windows in logical pixels, so a physical size is divided by the window's scale: 1600
// physical pixels become 800 at scale 2. A logical size is passed through with a divisor of 1.
Result<void> GtkDesktopShell::set_size(std::string_view label, const WindowSize& size) {
    return with_window<void>(label, [&](Window& w) -> Result<void> {
        const double scale = size.logical ? 1.0 : scale_of(w);
        gtk_window_resize(GTK_WINDOW(w.window), toolkit_side(size.width / scale), toolkit_side(size.height / scale));
        return success();
    });
}

// An absent size lifts the limit. The limit is stored in logical pixels, converted with the scale
// of this moment, and then both limits are sent again.
Result<void> GtkDesktopShell::set_min_size(std::string_view label, const std::optional<WindowSize>& size) {
    return with_window<void>(label, [&](Window& w) -> Result<void> {
        if (size) {
            const double scale = size->logical ? 1.0 : scale_of(w);
            w.min_size = LogicalSize{size->width / scale, size->height / scale};
        } else {
            w.min_size.reset();
        }
        apply_geometry(w);
        return success();
    });
}

Result<void> GtkDesktopShell::set_max_size(std::string_view label, const std::optional<WindowSize>& size) {
    return with_window<void>(label, [&](Window& w) -> Result<void> {
        if (size) {
            const double scale = size->logical ? 1.0 : scale_of(w);
            w.max_size = LogicalSize{size->width / scale, size->height / scale};
        } else {
            w.max_size.reset();
        }
        apply_geometry(w);
        return success();
    });
}

// Negative coordinates are valid, as on a monitor left of the primary one, so they go through
// toolkit_pixels and not toolkit_side: -1920 physical pixels at scale 2 become -960.
Result<void> GtkDesktopShell::set_position(std::string_view label, const WindowPosition& position) {
    return with_window<void>(label, [&](Window& w) -> Result<void> {
        const double scale = position.logical ? 1.0 : scale_of(w);
        gtk_window_move(GTK_WINDOW(w.window), toolkit_pixels(position.x / scale), toolkit_pixels(position.y / scale));
        return success();
    });
}

Result<void> GtkDesktopShell::set_resizable(std::string_view label, bool resizable) {
    return with_window<void>(label, [&](Window& w) -> Result<void> {
        gtk_window_set_resizable(GTK_WINDOW(w.window), resizable ? TRUE : FALSE);
        return success();
    });
}

GdkMonitor* GtkDesktopShell::monitor_of(Window& window) {
    GdkDisplay* display = gtk_widget_get_display(window.window);
    // Realizing creates the window's X11 side without showing it, so a window still hidden can be
    // asked about as well.
    if (!gtk_widget_get_realized(window.window)) gtk_widget_realize(window.window);
    GdkWindow* gdk_window = gtk_widget_get_window(window.window);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    // Falls back step by step: the monitor the window is on, the primary one, the first one. Null
    // is left only when the display has no monitor at all.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

Result<void> GtkDesktopShell::center(std::string_view label) {
    return with_window<void>(label, [&](Window& w) -> Result<void> {
        GdkMonitor* monitor = monitor_of(w);
        if (!monitor) return fail("window " + w.label + " is on no monitor");
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        // Centred in the work area, which leaves out panels. With an area of 1920 by 1053 starting
        // at y 27, a window of 800 by 600 goes to x 560 and y 253. A window larger than the area
        // is put at its top left corner, so its title bar stays within reach.
        gtk_window_move(GTK_WINDOW(w.window), area.x + std::max(0, (area.width - width) / 2),
                        area.y + std::max(0, (area.height - height) / 2));
        return success();
    });
}

// Takes the path of the close box: GTK sends a delete event, and close_requested lets listeners
// refuse. Success means that the request was made, not that the window is gone.
Result<void> GtkDesktopShell::request_close(std::string_view label) {
    return with_window<void>(label, [](Window& w) -> Result<void> {
        gtk_window_close(GTK_WINDOW(w.window));
        return success();
    });
}

// Asks nobody. on_destroy runs within the GTK call and frees the record, so `w` is dangling after
// it.
Result<void> GtkDesktopShell::destroy(std::string_view label) {
    return with_window<void>(label, [](Window& w) -> Result<void> {
        gtk_widget_destroy(w.window);
        return success();
    });
}

Result<std::optional<Path>> GtkDesktopShell::web_view_data_folder(std::string_view label) {
    return with_window<std::optional<Path>>(label, [](Window& w) -> Result<std::optional<Path>> { return w.data_folder; });
}

// Realizes a hidden window so that it has an id. The dialog specs take this value as their owner,
// and window_of_handle turns it back into the window.
Result<std::uint64_t> GtkDesktopShell::native_handle(std::string_view label) {
    return with_window<std::uint64_t>(label, [](Window& w) -> Result<std::uint64_t> {
        if (!gtk_widget_get_realized(w.window)) gtk_widget_realize(w.window);
        GdkWindow* gdk_window = gtk_widget_get_window(w.window);
        if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return fail("window " + w.label + " has no X11 window");
        return static_cast<std::uint64_t>(GDK_WINDOW_XID(gdk_window));
    });
}

Result<void> GtkDesktopShell::create_tray(const TraySpec& spec, TrayHandlers handlers) {
    Result<void> outcome = fail(kLoopNotRunning);
    auto ran = call_on_main([&] {
        auto tray = make_gtk_tray(spec, std::move(handlers));
        if (!tray) {
            outcome = tray.failure();
            return;
        }
        // Replaces the former icon only after the new one has been built; if building fails, the
        // old one stays.
        tray_ = std::move(tray).value();
        outcome = success();
    });
    if (!ran) return ran;
    return outcome;
}

static void on_message_box_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

// A window that is not realized has no X11 id yet and is passed over. Without a match the dialog
// simply opens without a parent.
GtkWindow* GtkDesktopShell::window_of_handle(std::optional<std::uint64_t> owner) {
    if (!owner) return nullptr;
    for (const auto& [label, window] : windows_) {
        GdkWindow* gdk_window = gtk_widget_get_window(window->window);
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window) && GDK_WINDOW_XID(gdk_window) == *owner) {
            return GTK_WINDOW(window->window);
        }
    }
    return nullptr;
}

// MB_ICONINFORMATION and friends: the icon bits of a message box style.
static GtkMessageType message_type_of(std::uint32_t style) {
    // Only the icon bits are looked at: style 0x34 gives 0x30, a warning. Everything else, no icon
    // included, becomes the information type.
    switch (style & 0xF0u) {
        case 0x10: return GTK_MESSAGE_ERROR;
        case 0x20: return GTK_MESSAGE_QUESTION;
        case 0x30: return GTK_MESSAGE_WARNING;
        default: return GTK_MESSAGE_INFO;
    }
}

// Returns as soon as the box is shown and does not wait for an answer. The box is not modal and
// the owner's page stays usable; whatever the response, it destroys the box.
Result<void> GtkDesktopShell::show_message_box(const MessageBoxSpec& box) {
    return call_on_main([&] {
        GtkWindow* parent = window_of_handle(box.owner);
        const GtkMessageType type = message_type_of(box.style);
        // The text goes through "%s" because the function takes a printf format: a percent sign in
        // the message would otherwise be read as a directive.
        GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                                                   type, GTK_BUTTONS_NONE, "%s", box.text.c_str());
        // The words are the client's language, not the process locale's.
        gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(dialog_button_texts(interface_language()).ok).c_str(),
                              GTK_RESPONSE_OK);
        gtk_window_set_title(GTK_WINDOW(dialog), box.caption.c_str());
        // Only now, since the button has to exist to be mirrored along with the rest.
        mirror_for_language(dialog, interface_language());
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_box_response), nullptr);
        gtk_widget_show_all(dialog);
    });
}

namespace {

// One waiting dialog: the answer its response (or its destruction) gives.
template <class Answer>
struct PendingDialog {
    // Kept by the record until the user answers, which can be after the asking function has
    // returned; it must therefore own what it captures.
    std::function<Answer(GtkDialog*, gint)> answer_of;
    // The answer when the dialog is destroyed without a response, for instance along with its
    // parent.
    Answer closed;
    std::promise<Answer> answer;
    // A response is followed by the dialog's destruction, and both call give(). The flag lets the
    // first answer stand, as a promise set twice would throw.
    bool answered = false;

    void give(Answer value) {
        if (answered) return;
        answered = true;
        answer.set_value(std::move(value));
    }
};

// The answer is read while the dialog still exists, since a file chooser has to be asked for its
// file name. Destroying the dialog then runs on_pending_destroy, which deletes `pending`, so that
// must be the last step.
template <class Answer>
void on_pending_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog<Answer>*>(data);
    pending->give(pending->answer_of(dialog, response));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Each shown dialog ends here, answered or not, which makes this the one place that frees the
// record of a shown dialog. The waiting thread's future keeps its own hold on the answer.
template <class Answer>
void on_pending_destroy(GtkWidget*, gpointer data) {
    auto* pending = static_cast<PendingDialog<Answer>*>(data);
    pending->give(pending->closed);
    delete pending;
}

// The page of a dialog's owner takes no input while the dialog is open, as a
// Windows owner window is disabled under its modal box: the page is inert
// (nothing of it is hit, focused or typed into, whatever sends the input:
// the grab of a modal window stops the display's pointer and keys, not the
// web view's own automation), with or without a window manager. Dialogs over
// one another are counted.
constexpr std::string_view kHoldOwnerPage =
    "(function () { var d = document.documentElement; var n = (Number(d.dataset.nativeDialogs) || 0) + 1;"
    " d.dataset.nativeDialogs = String(n); d.inert = true; })();";
// The count lets dialogs overlap: with two open it stands at 2, closing one leaves 1 and the page
// stays inert, closing the other removes the mark. A document loaded in between has no count; 0 -
// 1 is not above 0, so it is simply left usable.
constexpr std::string_view kReleaseOwnerPage =
    "(function () { var d = document.documentElement; var n = (Number(d.dataset.nativeDialogs) || 0) - 1;"
    " if (n > 0) { d.dataset.nativeDialogs = String(n); return; } delete d.dataset.nativeDialogs; d.inert = false; })();";

}  // namespace

// Holds the label and not the window's address, because the owner may be destroyed before its
// dialog.
struct OwnerPageHold {
    GtkDesktopShell* shell;
    std::string label;
};

// Called after the dialog has been built, since the owner is read from its transient parent. A
// dialog without one, or whose parent is not among the shell's windows, holds nothing. The scripts
// are sent without waiting for a result.
void GtkDesktopShell::hold_owner_page(GtkWidget* dialog) {
    GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    if (!owner) return;
    for (const auto& [label, window] : windows_) {
        if (GTK_WINDOW(window->window) != owner) continue;
        webkit_web_view_evaluate_javascript(window->view, kHoldOwnerPage.data(), static_cast<gssize>(kHoldOwnerPage.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        g_signal_connect(dialog, "destroy", G_CALLBACK(release_owner_page), (new OwnerPageHold{this, label}));
        return;
    }
}

void GtkDesktopShell::release_owner_page(GtkWidget*, gpointer data) {
    // Takes ownership on entry, so the record is freed on the early return too.
    std::unique_ptr<OwnerPageHold> hold(static_cast<OwnerPageHold*>(data));
    Window* window = hold->shell->find(hold->label);
    if (!window) return;
    webkit_web_view_evaluate_javascript(window->view, kReleaseOwnerPage.data(), static_cast<gssize>(kReleaseOwnerPage.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The dialog is built and shown on the main thread while the calling thread waits for the promise
// in PendingDialog. Three outcomes are possible: the response as `answer_of` reads it, `closed` if
// the dialog goes without one, or a failure when the loop refuses the work or ends.
template <class Answer>
Result<Answer> GtkDesktopShell::wait_for_dialog(const std::function<GtkWidget*()>& make,
                                                std::function<Answer(GtkDialog*, gint)> answer_of, Answer closed) {
    // The main thread would block the very loop that has to show the dialog and take the click.
    if (on_main_thread()) return fail("a dialog that waits for the user cannot be asked on the main thread");
    // Owned by this function until the dialog is shown and by the dialog's destroy handler
    // afterwards. The future is taken now, because `pending` may be deleted at any moment once the
    // dialog is up.
    auto* pending = new PendingDialog<Answer>{std::move(answer_of), closed, {}, false};
    auto answer = pending->answer.get_future();
    bool shown = false;
    auto ran = call_on_main([&] {
        GtkWidget* dialog = make();
        g_signal_connect(dialog, "response", G_CALLBACK(on_pending_response<Answer>), pending);
        g_signal_connect(dialog, "destroy", G_CALLBACK(on_pending_destroy<Answer>), pending);
        hold_owner_page(dialog);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
        shown = true;
    });
    if (!ran || !shown) {
        // Nothing was shown, so no destroy handler will free the record. Once shown, deleting it
        // here would free it twice.
        if (!shown) delete pending;
        return ran ? fail("the dialog could not be shown") : ran.failure();
    }
    // The user may take any time; a loop that ends meanwhile ends the wait.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // The wait goes in steps of 100 ms because the answer's promise is not part of the queue,
        // and so end() does not wake it. `pending` is left untouched: the dialog may still exist
        // and refer to it.
        if (queue_->state() == MainQueue::State::ended) return fail(kLoopNotRunning);
    }
    return answer.get();
}

Result<std::optional<int>> GtkDesktopShell::ask_message_box(const MessageBoxSpec& box) {
    constexpr int kIdYes = 6;
    constexpr int kIdNo = 7;
    // The low four bits choose the buttons and the third hexadecimal digit the default one. Style
    // 0x124 is a Yes/No box with the question icon and No as its default; a kind other than Yes/No
    // gets a single OK.
    const bool yes_no = (box.style & 0x0Fu) == 0x4u;
    const bool second_default = (box.style & 0xF00u) == 0x100u;
    const std::string language = interface_language();
    auto make = [&]() -> GtkWidget* {
        GtkWindow* parent = window_of_handle(box.owner);
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, GtkDialogFlags(GTK_DIALOG_MODAL | (parent ? GTK_DIALOG_DESTROY_WITH_PARENT : 0)),
            message_type_of(box.style), GTK_BUTTONS_NONE, "%s", box.text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), box.caption.c_str());
        // The words are the client's language, not the process locale's; No
        // before Yes, as GTK orders its own pair.
        const auto& words = dialog_button_texts(language);
        if (yes_no) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(words.no).c_str(), GTK_RESPONSE_NO);
            gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(words.yes).c_str(), GTK_RESPONSE_YES);
        } else {
            gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(words.ok).c_str(), GTK_RESPONSE_OK);
        }
        mirror_for_language(dialog, language);
        if (yes_no) {
            const gint preferred = second_default ? GTK_RESPONSE_NO : GTK_RESPONSE_YES;
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), preferred);
            // Enter answers the default button: it also holds the focus.
            if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), preferred)) {
                gtk_widget_set_can_default(button, TRUE);
                gtk_widget_grab_default(button);
                gtk_widget_grab_focus(button);
            }
        }
        return dialog;
    };
    std::function<int(GtkDialog*, gint)> answer_of = [yes_no](GtkDialog*, gint response) {
        // With a single button every way of ending the box is the same answer, the close box
        // included.
        if (!yes_no) return 1;  // IDOK
        return response == GTK_RESPONSE_YES ? kIdYes : kIdNo;
    };
    // A Yes/No box has no cancel: closing it is the No its caller expects.
    auto answer = wait_for_dialog<int>(make, answer_of, yes_no ? kIdNo : 1);
    if (!answer) return answer.failure();
    // A value is present whenever the call succeeds; closing the box gives an answer too, not an
    // empty optional.
    return std::optional<int>(*answer);
}

Result<std::optional<FileDialogChoice>> GtkDesktopShell::ask_file_dialog(const FileDialogSpec& spec) {
    const std::string language = interface_language();
    auto make = [&]() -> GtkWidget* {
        GtkWindow* parent = window_of_handle(spec.owner);
        const GtkFileChooserAction action =
            spec.pick_folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        const auto& words = dialog_button_texts(language);
        // The buttons are a list of label and response pairs ended by a null pointer. The
        // temporary strings last until the call has returned.
        GtkWidget* dialog = gtk_file_chooser_dialog_new(spec.title.c_str(), parent, action, std::string(words.cancel).c_str(),
                                                        GTK_RESPONSE_CANCEL, std::string(words.open).c_str(),
                                                        GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        if (parent) gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        // Added in the order of the spec. Each filter carries one pattern, and the dialog takes
        // ownership of it.
        for (const auto& [name, pattern] : spec.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, name.c_str());
            gtk_file_filter_add_pattern(filter, pattern.c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
        }
        if (spec.initial_folder) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), spec.initial_folder->c_str());
        }
        return dialog;
    };
    std::function<FileDialogChoice(GtkDialog*, gint)> answer_of = [](GtkDialog* dialog, gint response) {
        FileDialogChoice choice;
        // Cancel, Esc and the close box give a choice without a path. That is a successful call; a
        // failure is kept for a dialog that could not be asked.
        if (response != GTK_RESPONSE_ACCEPT) return choice;
        // GTK returns null when the selection has no local file name, which leaves the path unset.
        // The string belongs to the caller, hence the g_free.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            choice.path = std::string(name);
            g_free(name);
        }
        return choice;
    };
    auto answer = wait_for_dialog<FileDialogChoice>(make, answer_of, FileDialogChoice{});
    if (!answer) return answer.failure();
    return std::optional<FileDialogChoice>(std::move(answer).value());
}

// A command link answers its dialog with its button id.
static void on_task_link_clicked(GtkButton* button, gpointer dialog) {
    // The id was stored on the button by task_link. Sent as the dialog's response, it takes the
    // same route as an ordinary dialog button, through on_pending_response.
    gtk_dialog_response(GTK_DIALOG(dialog), GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "pyrrox-button-id")));
}

static gboolean refuse_close(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

static GtkWidget* wrapped_label(const std::string& text, const char* style_class) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    if (style_class) gtk_style_context_add_class(gtk_widget_get_style_context(label), style_class);
    return label;
}

static GtkWidget* task_link(const TaskDialogButtonSpec& button) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* title = gtk_label_new(nullptr);
    // Escapes the title, so that "A & B" or a "<" shows as text and does not break the markup.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", button.title.c_str());
    gtk_label_set_markup(GTK_LABEL(title), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(title), 0.0f);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    if (!button.note.empty()) gtk_box_pack_start(GTK_BOX(box), wrapped_label(button.note, "dim-label"), FALSE, FALSE, 0);
    GtkWidget* link = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(link), box);
    g_object_set_data(G_OBJECT(link), "pyrrox-button-id", GINT_TO_POINTER(button.id));
    return link;
}

// GTK has no command links, so each button of the spec is a wide button in the content area whose
// click is turned into a response. The answer is the id of the chosen button, or 2 when the dialog
// ends in another way.
Result<std::optional<int>> GtkDesktopShell::ask_task_dialog(const TaskDialogSpec& spec) {
    constexpr int kIdCancel = 2;
    auto make = [&]() -> GtkWidget* {
        GtkWindow* parent = window_of_handle(spec.owner);
        GtkWidget* dialog = gtk_dialog_new();
        gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
        if (parent) {
            gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
            gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
            gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
        }
        // A dialog unit is a quarter of the average character width (about 7 px).
        if (spec.width > 0) gtk_widget_set_size_request(dialog, static_cast<gint>(spec.width * 7 / 4), -1);
        GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
        gtk_container_set_border_width(GTK_CONTAINER(area), 16);
        gtk_box_set_spacing(GTK_BOX(area), 10);
        GtkWidget* instruction = gtk_label_new(nullptr);
        gchar* markup = g_markup_printf_escaped("<span size=\"large\" weight=\"bold\">%s</span>",
                                                spec.main_instruction.c_str());
        gtk_label_set_markup(GTK_LABEL(instruction), markup);
        g_free(markup);
        gtk_label_set_line_wrap(GTK_LABEL(instruction), TRUE);
        gtk_label_set_xalign(GTK_LABEL(instruction), 0.0f);
        gtk_box_pack_start(GTK_BOX(area), instruction, FALSE, FALSE, 0);
        if (!spec.content.empty()) gtk_box_pack_start(GTK_BOX(area), wrapped_label(spec.content, nullptr), FALSE, FALSE, 0);
        // Stays null when no button has the default id; the dialog then has no default set here.
        GtkWidget* preferred = nullptr;
        for (const auto& button : spec.buttons) {
            GtkWidget* link = task_link(button);
            g_signal_connect(link, "clicked", G_CALLBACK(on_task_link_clicked), dialog);
            gtk_box_pack_start(GTK_BOX(area), link, FALSE, FALSE, 0);
            if (button.id == spec.default_button) preferred = link;
        }
        if (!spec.cancellable) g_signal_connect(dialog, "delete-event", G_CALLBACK(refuse_close), nullptr);
        // Enter answers the default button: it also holds the focus.
        if (preferred) {
            gtk_widget_set_can_default(preferred, TRUE);
            gtk_window_set_default(GTK_WINDOW(dialog), preferred);
            gtk_widget_grab_focus(preferred);
        }
        return dialog;
    };
    // Copied out of the spec for `answer_of`, which lives as long as the dialog and can outlast
    // this call when the loop ends during the wait.
    std::vector<int> ids;
    for (const auto& button : spec.buttons) ids.push_back(button.id);
    // Esc and the close box reach here as GTK's own responses: IDCANCEL.
    std::function<int(GtkDialog*, gint)> answer_of = [ids](GtkDialog*, gint response) {
        // GTK's own responses are negative, the close box for example giving -4, so they match
        // none of the ids and fall through to cancel, as long as the spec's ids are not negative
        // themselves.
        for (int id : ids) {
            if (id == response) return id;
        }
        return kIdCancel;
    };
    auto answer = wait_for_dialog<int>(make, answer_of, kIdCancel);
    if (!answer) return answer.failure();
    return std::optional<int>(*answer);
}

// Success means that the script was handed to the web process. With no callback given, neither its
// value nor an error it throws comes back.
Result<void> GtkDesktopShell::run_script(std::string_view label, std::string_view script) {
    std::string source(script);
    return with_window<void>(label, [&](Window& w) -> Result<void> {
        webkit_web_view_evaluate_javascript(w.view, source.data(), static_cast<gssize>(source.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return success();
    });
}

Result<double> GtkDesktopShell::scale_factor(std::string_view label) {
    return with_window<double>(label, [&](Window& w) -> Result<double> { return scale_of(w); });
}

// GTK reports the content's size in logical pixels, without the window manager's frame: 800 wide
// at scale 2 is returned as 1600.
Result<PhysicalSize> GtkDesktopShell::inner_size(std::string_view label) {
    return with_window<PhysicalSize>(label, [&](Window& w) -> Result<PhysicalSize> {
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        const double scale = scale_of(w);
        return PhysicalSize{std::llround(width * scale), std::llround(height * scale)};
    });
}

Result<PhysicalSize> GtkDesktopShell::outer_size(std::string_view label) {
    return with_window<PhysicalSize>(label, [&](Window& w) -> Result<PhysicalSize> {
        const double scale = scale_of(w);
        GdkWindow* gdk_window = gtk_widget_get_window(w.window);
        // The frame is the window manager's, so its extents are asked for only while the window is
        // visible. Otherwise the content's size stands in, and the outer size then equals the
        // inner one.
        if (gdk_window && gtk_widget_get_visible(w.window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk_window, &frame);
            return PhysicalSize{std::llround(frame.width * scale), std::llround(frame.height * scale)};
        }
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        return PhysicalSize{std::llround(width * scale), std::llround(height * scale)};
    });
}

Result<PhysicalPosition> GtkDesktopShell::inner_position(std::string_view label) {
    return with_window<PhysicalPosition>(label, [&](Window& w) -> Result<PhysicalPosition> {
        const double scale = scale_of(w);
        GdkWindow* gdk_window = gtk_widget_get_window(w.window);
        int x = 0;
        int y = 0;
        // While visible, the origin is that of the content on the screen, inside the frame; a
        // hidden window gives the position GTK remembers for it.
        if (gdk_window && gtk_widget_get_visible(w.window)) {
            gdk_window_get_origin(gdk_window, &x, &y);
        } else {
            gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        }
        return PhysicalPosition{std::llround(x * scale), std::llround(y * scale)};
    });
}

Result<PhysicalPosition> GtkDesktopShell::outer_position(std::string_view label) {
    return with_window<PhysicalPosition>(label, [&](Window& w) -> Result<PhysicalPosition> {
        const double scale = scale_of(w);
        GdkWindow* gdk_window = gtk_widget_get_window(w.window);
        // The top left corner of the frame while the window is visible, else GTK's remembered
        // position, as in inner_position.
        if (gdk_window && gtk_widget_get_visible(w.window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk_window, &frame);
            return PhysicalPosition{std::llround(frame.x * scale), std::llround(frame.y * scale)};
        }
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        return PhysicalPosition{std::llround(x * scale), std::llround(y * scale)};
    });
}

// Tells whether the window has been shown, not whether it can be seen: a minimized window still
// counts as visible.
Result<bool> GtkDesktopShell::is_visible(std::string_view label) {
    return with_window<bool>(label, [](Window& w) -> Result<bool> { return gtk_widget_get_visible(w.window) != FALSE; });
}

Result<bool> GtkDesktopShell::is_minimized(std::string_view label) {
    return with_window<bool>(label, [](Window& w) -> Result<bool> {
        GdkWindow* gdk_window = gtk_widget_get_window(w.window);
        // A window that has not been realized has no state to read and counts as not minimized.
        return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

Result<bool> GtkDesktopShell::is_focused(std::string_view label) {
    return with_window<bool>(label, [](Window& w) -> Result<bool> {
        return gtk_window_is_active(GTK_WINDOW(w.window)) != FALSE;
    });
}

// GDK describes monitors in logical pixels; each value is multiplied by the monitor's own scale,
// so 1280 by 720 at scale 2 becomes 2560 by 1440. A monitor without a model gets an empty name.
Monitor describe(GdkMonitor* monitor) {
    Monitor described;
    described.name = to_text(gdk_monitor_get_model(monitor));
    const double scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    described.scale_factor = scale;
    described.position = PhysicalPosition{std::llround(geometry.x * scale), std::llround(geometry.y * scale)};
    described.size = PhysicalSize{std::llround(geometry.width * scale), std::llround(geometry.height * scale)};
    described.work_area_position = PhysicalPosition{std::llround(area.x * scale), std::llround(area.y * scale)};
    described.work_area_size = PhysicalSize{std::llround(area.width * scale), std::llround(area.height * scale)};
    return described;
}

Result<std::optional<Monitor>> GtkDesktopShell::current_monitor(std::string_view label) {
    return with_window<std::optional<Monitor>>(label, [&](Window& w) -> Result<std::optional<Monitor>> {
        GdkMonitor* monitor = monitor_of(w);
        if (!monitor) return std::optional<Monitor>();
        return std::optional<Monitor>(describe(monitor));
    });
}

// An X11 display need not have a primary monitor; the first one then takes its place. Empty when
// there is no monitor or the main thread cannot be reached. create_window_here calls it while on
// the main thread, where it runs directly.
std::optional<Monitor> GtkDesktopShell::primary_monitor() {
    std::optional<Monitor> found;
    (void)call_on_main([&] {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return;
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (monitor) found = describe(monitor);
    });
    return found;
}

std::vector<Monitor> GtkDesktopShell::available_monitors() {
    std::vector<Monitor> found;
    (void)call_on_main([&] {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            found.push_back(describe(gdk_display_get_monitor(display, i)));
        }
    });
    return found;
}

Result<void> GtkDesktopShell::register_scheme(std::string_view name, SchemeHandler handler) {
    // Schemes with a meaning of their own on the web, which the application must not take over.
    static const std::set<std::string, std::less<>> reserved = {"about", "blob", "data", "file", "ftp", "http",
                                                                "https", "javascript", "ws", "wss"};
    // A letter first, then lower-case letters, digits, "+", "-" and ".". "app" and "app-2" pass;
    // "App" fails the second test and "2app" the first. The empty name is tested ahead of name[0].
    const bool well_formed = !name.empty() && g_ascii_isalpha(name[0]) &&
                             std::all_of(name.begin(), name.end(), [](char c) {
                                 return g_ascii_islower(c) || g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.';
                             });
    if (!well_formed || reserved.count(name)) return fail("the scheme " + std::string(name) + " cannot be registered");
    std::string scheme(name);
    std::optional<Result<void>> outcome;
    auto ran = call_on_main([&] {
        // Refused before any context is touched, because a web context takes each scheme only
        // once.
        if (schemes_.count(scheme)) {
            outcome.emplace(fail("the scheme " + scheme + " is registered already"));
            return;
        }
        // Stored before the contexts learn of the scheme, so that a request finds its handler.
        // Contexts made later pick it up in prepare_context.
        schemes_.emplace(scheme, std::make_unique<SchemeEntry>(SchemeEntry{scheme, std::move(handler)}));
        if (default_context_) add_scheme_to(default_context_, scheme);
        for (const auto& [folder, context] : folder_contexts_) add_scheme_to(context, scheme);
        outcome.emplace(success());
    });
    if (!ran) return ran;
    return std::move(*outcome);
}

// Runs from request to answer on the main thread, so the handler holds up the whole interface
// while it works. Each path finishes the request once; a request left unfinished would keep the
// page waiting.
void GtkDesktopShell::serve_scheme(const std::string& name, WebKitURISchemeRequest* request) {
    auto found = schemes_.find(name);
    if (found == schemes_.end()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "scheme not registered");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    SchemeRequest in;
    in.method = to_text(webkit_uri_scheme_request_get_http_method(request));
    if (in.method.empty()) in.method = "GET";
    in.url = to_text(webkit_uri_scheme_request_get_uri(request));
    in.path = to_text(webkit_uri_scheme_request_get_path(request));
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* header, const char* value, gpointer data) {
                static_cast<SchemeRequest*>(data)->headers.emplace_back(header, value);
            },
            &in);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char chunk[16384];
        while (in.body.size() <= kMaxSchemeRequestBody) {
            gssize got = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
            // Zero is the end of the body and a negative number a read error; both end the loop
            // with what has been read.
            if (got <= 0) break;
            in.body.append(chunk, static_cast<std::size_t>(got));
        }
        g_object_unref(body);
    }
    SchemeResponse out = found->second->handler(in);
    // Copies the body, so the stream WebKit reads later does not depend on `out`, which ends with
    // this function.
    GBytes* bytes = g_bytes_new(out.body.data(), out.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(out.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(out.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [header, value] : out.headers) {
        soup_message_headers_append(headers, header.c_str(), value.c_str());
        // WebKit keeps the content type apart from the headers and has to be told it separately.
        // Header names are compared without regard to case.
        if (g_ascii_strcasecmp(header.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
    }
    // The response takes ownership of the headers, so there is no unref for them here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void GtkDesktopShell::message_arrived(Window& window, WebKitJavascriptResult* result) {
    read_message(window, result);
    // The message's own value is one of what the collection may take: read first.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    page_values_.after_message(webkit_javascript_result_get_global_context(result));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Checks and copies a message and leaves its decoding to the dispatch thread, so a large payload
// does not hold up the interface. Label, URL and generation come from the window and not from the
// message, so a page cannot state them itself.
void GtkDesktopShell::read_message(Window& window, WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;  // the shim posts text only
    // Taken as bytes with a length, since a null character inside the text would cut a C string
    // short.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Only the top frame's shim knows the key: a subframe's message is dropped unread.
    const auto posted = bridge::top_frame_message(std::string_view(data ? data : "", data ? size : 0), window.frame_key);
    if (!posted) {
        g_bytes_unref(bytes);
        return;
    }
    Message message;
    message.label = window.label;
    message.url = to_text(webkit_web_view_get_uri(window.view));
    message.generation = window.generation;
    // Over the limit nothing is copied: the reader refuses it by its size.
    if (posted->size() > bridge::kMaxMessageBytes) {
        message.text.assign(bridge::kMaxMessageBytes + 1, ' ');
    } else {
        message.text.assign(*posted);
    }
    // Released only after the text has been copied, because `posted` was read out of these bytes.
    g_bytes_unref(bytes);
    {
        std::lock_guard lock(dispatch_mutex_);
        messages_.push_back(std::move(message));
    }
    dispatch_wake_.notify_one();
}

// Takes one message at a time, in order of arrival. Decoding and route() happen outside the lock,
// so the main thread can keep adding messages while a command is being routed.
void GtkDesktopShell::dispatch_loop() {
    if (host_.name_thread) host_.name_thread("pyrrox-ipc");
    for (;;) {
        Message message;
        {
            std::unique_lock lock(dispatch_mutex_);
            dispatch_wake_.wait(lock, [&] { return dispatch_stop_ || !messages_.empty(); });
            if (dispatch_stop_) return;
            message = std::move(messages_.front());
            messages_.pop_front();
        }
        auto read = bridge::read_invoke_message(message.text);
        if (auto* refused = std::get_if<bridge::MessageRefusal>(&read)) {
            // A refusal without an id cannot be matched to a call on the page, so nothing is sent
            // back.
            if (refused->id) {
                const std::string label = message.label;
                const std::uint64_t generation = message.generation;
                const std::uint64_t id = *refused->id;
                std::string text = refused->text;
                // Views belong to the main thread, so even a refusal takes the way through the
                // queue.
                post([this, label, generation, id, text] { deliver(label, generation, "answer", id, false, text, ""); });
            }
            continue;
        }
        auto& call = std::get<bridge::InvokeMessage>(read);
        Invocation invocation;
        invocation.window_label = message.label;
        invocation.page_url = message.url;
        invocation.page_origin = bridge::origin_of(message.url);
        invocation.command = std::move(call.command);
        invocation.payload = std::move(call.payload);
        // The responder may be kept by a command for longer than the shell lives. It looks at the
        // queue first: if that is gone or has ended, the answer is dropped, and `this` is used
        // only inside work the main loop really runs.
        std::weak_ptr<MainQueue> queue = queue_;
        invocation.responder = InvokeResponder(
            [this, queue, label = message.label, generation = message.generation, id = call.id](bool ok,
                                                                                               std::string body) {
                auto alive = queue.lock();
                if (!alive) return;
                (void)alive->push(
                    [this, label, generation, id, ok, body = std::move(body)] {
                        deliver(label, generation, "answer", id, ok, body, "");
                    },
                    false);
            });
        route(std::move(invocation));
    }
}

// Where answers and events both reach the page, on the main thread. `kind` tells the page's side
// which it is: an answer leaves `event` empty, and an event has `ok` set.
void GtkDesktopShell::deliver(const std::string& label, std::uint64_t generation, const char* kind, std::uint64_t id,
                              bool ok, std::string_view body, std::string_view event) {
    Window* window = find(label);
    // A call made by document 3 and answered after document 4 was committed is dropped here, since
    // the new document did not ask for it.
    if (!window || !window->bridge || window->generation != generation) return;
    std::string text(body);
    // GVariant strings have to be valid UTF-8, which the body of an answer may not be. Invalid
    // bytes are replaced, so the page still gets its answer.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        text = valid;
        g_free(valid);
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "kind", "s", kind);
    // Sent as a double, the form of JavaScript's numbers; ids are exact up to 2 to the power of
    // 53.
    g_variant_dict_insert(&arguments, "id", "d", static_cast<double>(id));
    // Numbers and strings only: the call takes no GVariant booleans.
    g_variant_dict_insert(&arguments, "ok", "d", ok ? 1.0 : 0.0);
    g_variant_dict_insert_value(&arguments, "body", g_variant_new_string(text.c_str()));
    g_variant_dict_insert_value(&arguments, "event", g_variant_new_string(std::string(event).c_str()));
    // The call reads the arguments and leaves their floating reference to the
    // caller: taken and dropped here, or every answer and event would stay.
    GVariant* arguments_value = g_variant_ref_sink(g_variant_dict_end(&arguments));
    webkit_web_view_call_async_javascript_function(window->view, bridge::kDeliverBody.data(),
                                                   static_cast<gssize>(bridge::kDeliverBody.size()), arguments_value,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments_value);
    page_values_.note_delivery();
}

void GtkDesktopShell::deliver_event(const std::string& label, std::uint64_t id, std::string_view event,
                                    std::string_view payload_json) {
    std::string name(event);
    std::string payload(payload_json);
    // The views given by the caller may be gone when this runs, so the work carries its own
    // copies.
    post([this, label, id, name = std::move(name), payload = std::move(payload)] {
        Window* window = find(label);
        if (!window) return;
        // The generation is read at delivery and not when the event was raised, so an event goes
        // to the document the view holds at that moment.
        deliver(label, window->generation, "event", id, true, payload, name);
    });
}

void GtkDesktopShell::load_changed(Window& window, WebKitLoadEvent event) {
    const std::string url = to_text(webkit_web_view_get_uri(window.view));
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: calls and listeners of the one before are gone.
        ++window.generation;
        // Forgotten at the commit, the point where the new document takes over. Listeners the new
        // page registers come later and are kept.
        events().forget_window(window.label);
        return;
    }
    // The redirect event is of no interest to listeners; they hear of the start and the finish of
    // a load.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    // One finished page clears the count, so web processes that end now and then over a long
    // session do not add up to the limit.
    if (event == WEBKIT_LOAD_FINISHED) window.ends_without_page = 0;
    WindowEvent notice;
    notice.kind =
        event == WEBKIT_LOAD_STARTED ? WindowEvent::Kind::page_load_started : WindowEvent::Kind::page_load_finished;
    notice.label = window.label;
    notice.url = url;
    notify_window(notice);
}

// The view's web process ended (it crashed, or the system took its memory):
// the window would keep its last frame for good, answering nothing. Its page
// is loaded again from the address it was opened on (the page's own routes
// are no addresses the scheme serves), and the page reads its state afresh.
// An end asked through the API is left alone, and so is a page whose process
// ended three times in a row before it finished loading: no loop of loads.
void GtkDesktopShell::web_process_ended(Window& window, WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    // The count goes up before the test: ends 1, 2 and 3 load the page again, and the fourth
    // without a finished page between them leaves the view as it is.
    if (++window.ends_without_page > 3) {
        std::fprintf(stderr, "pyrrox: the web process of window %s %s again before its page loaded; left ended\n",
                     window.label.c_str(), why);
        return;
    }
    std::fprintf(stderr, "pyrrox: the web process of window %s %s; its page is loaded again\n", window.label.c_str(),
                 why);
    // Where the page stood (a screen of its own address) when that is still
    // the page's own origin; else the address the window was opened on.
    const std::string current = to_text(webkit_web_view_get_uri(window.view));
    webkit_web_view_load_uri(window.view, same_origin(current, window.page_url) ? current.c_str() : window.page_url.c_str());
}

// A certificate the system's roots refuse: taken only for the account
// service's host, chaining to the service's own root and naming that host;
// the page then loads again with it allowed for the host.
bool GtkDesktopShell::certificate_refused(Window& window, const char* failing_uri, GTlsCertificate* certificate) {
    // Returning false at any step leaves the failure to WebKit. Without both a root and a host in
    // the options no exception is considered.
    if (options_.service_root_pem.empty() || options_.service_host.empty() || !failing_uri || !certificate) return false;
    GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const std::string host = to_text(g_uri_get_host(uri));
    const int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    if (host != options_.service_host) return false;
    GTlsCertificate* root = g_tls_certificate_new_from_pem(options_.service_root_pem.c_str(), -1, nullptr);
    if (!root) return false;
    // A host without a port in the address gives -1 and is taken as 443. Passing the identity
    // makes the verification compare the certificate's names with the host, besides checking the
    // chain.
    GSocketConnectable* identity = g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, identity, root);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(identity);
    g_object_unref(root);
    if (problems != 0) return false;
    // Has to come before the load, which would otherwise fail in the same way again. It applies to
    // this certificate, for this host, in the window's web context.
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(window.view), certificate, host.c_str());
    webkit_web_view_load_uri(window.view, failing_uri);
    return true;
}

bool GtkDesktopShell::close_requested(Window& window) {
    WindowEvent notice;
    notice.kind = WindowEvent::Kind::close_requested;
    notice.label = window.label;
    notify_window(notice);
    // Read after notify_window has returned, so a listener has to object during the notification;
    // an objection that comes later has no effect on this close.
    return notice.close_prevented();
}

bool GtkDesktopShell::decide_policy(Window& window, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    std::string url;
    // Stays unknown for a navigation action, where the frame is not determined; the response step
    // below accepts only the top frame's main resource and can say so.
    NavigationFrame frame = NavigationFrame::unknown;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            url = to_text(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);  // pages open no windows of their own
            return true;
        // A second check of the top frame, on the address that really answered, which after
        // redirects may differ from the one the navigation started with.
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
            url = to_text(webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response)));
            frame = NavigationFrame::top;
            break;
        }
        default:
            return false;
    }
    // False leaves WebKit to its default, which is to go on loading.
    if (bridge_navigation_allowed(url, options_.application_scheme, frame)) return false;
    webkit_policy_decision_ignore(decision);
    WindowEvent notice;
    notice.kind = WindowEvent::Kind::navigation_refused;
    notice.label = window.label;
    notice.url = url;
    notify_window(notice);
    return true;
}

// Runs once for each window, whatever closed it. The handlers are disconnected first, because view
// and content manager may outlive the record and would call back with a dangling address.
// Listeners are told last, when the label is free again and a new window may take it.
void GtkDesktopShell::window_destroyed(Window& window) {
    const std::string label = window.label;
    g_signal_handlers_disconnect_by_data(window.view, &window);
    g_signal_handlers_disconnect_by_data(window.content, &window);
    g_signal_handlers_disconnect_by_data(window.window, &window);
    events().forget_window(label);
    auto found = windows_.find(label);
    // Keeps the record alive to the end of the function, as `window` refers into it.
    std::unique_ptr<Window> gone;
    // Compares the record as well as the label, so that another window which has taken the label
    // is not removed in its place.
    if (found != windows_.end() && found->second.get() == &window) {
        gone = std::move(found->second);
        windows_.erase(found);
    }
    WindowEvent notice;
    notice.kind = WindowEvent::Kind::destroyed;
    notice.label = label;
    notify_window(notice);
}

// Gives the automation client the "main" window's view if it is under automation. Until there is
// one, a blank view on the default context stands in; it is made once, its toplevel is not shown,
// and cleanup() destroys it.
WebKitWebView* GtkDesktopShell::automation_view() {
    if (Window* main = find("main"); main && webkit_web_view_is_controlled_by_automation(main->view)) {
        return main->view;
    }
    if (!blank_view_) {
        blank_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", default_context(),
                                                   "is-controlled-by-automation", TRUE, nullptr));
        blank_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(blank_window_), GTK_WIDGET(blank_view_));
        gtk_widget_show(GTK_WIDGET(blank_view_));
        webkit_web_view_load_uri(blank_view_, "about:blank");
    }
    return blank_view_;
}

}  // namespace
}  // namespace pyrrox::platform::gtk

// Exported with C linkage, so that the host can look it up by its plain name. Call it on the
// thread that will run the loop, as that becomes the main thread. On success the caller owns the
// returned shell; on failure it gets null and the reason in `failure`, which is otherwise left
// unchanged.
extern "C" __attribute__((visibility("default"))) pyrrox::platform::DesktopShell* pyrrox_desktop_shell_open_v1(
    const pyrrox::platform::DesktopShellOptions& options, const pyrrox::platform::DesktopShellHost& host,
    std::string& failure) {
    auto shell = std::make_unique<pyrrox::platform::gtk::GtkDesktopShell>(options, host);
    if (auto opened = shell->open(); !opened) {
        failure = opened.error();
        return nullptr;
    }
    return shell.release();
}
