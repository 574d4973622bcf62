// A recording desktop shell for tests: no display, no toolkit. It keeps every
// window with its spec and state, logs each operation, script, event, exit and
// restart, and lets the test inject what a real shell would report (page loads,
// close requests, destruction, monitors) and command calls of pages, whose
// answers it captures. Calls are routed by the same core as the real shell's
// (built-ins, the decision hook, "Command … not found"). Main-thread work runs
// on the thread that asks for it; posted work waits for `run_posted`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_bridge.h"

namespace pyrrox::testing {

// The answer a page would have received.
class CapturedAnswer {
public:
    void set(bool ok, std::string body);
    // Waits for the answer; false when none came in time.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool answered();
    bool ok();
    std::string body();  // the answer's JSON text, or the failure text
    int answers();       // how often the page was answered (exactly once, always)

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int answers_ = 0;
    bool ok_ = false;
    std::string body_;
};

struct FakeWindow {
    platform::WindowSpec spec;  // as created
    std::string title;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool resizable = true;
    platform::PhysicalSize inner_size;
    platform::PhysicalPosition position;
    std::optional<platform::WindowSize> min_size;
    std::optional<platform::WindowSize> max_size;
    std::uint64_t handle = 0;
    std::optional<std::size_t> monitor;  // index into the monitors; none: on no monitor
    bool on_default_context = false;     // the context an automation client drives
};

// A web context as the shell made it: the default one (made with the first
// window on it) or one of a data folder of its own.
struct FakeWebContext {
    bool default_context = false;
    std::optional<platform::Path> folder;  // none: nothing kept on disk
    bool operator==(const FakeWebContext&) const = default;
};

// The status window as the test sees it.
struct FakeStatusWindowRecord {
    platform::StatusWindowSpec spec;
    std::string text;
    int text_sets = 0;  // how often the text was set
    std::vector<bool> enabled;
    bool visible = false;
    int shows = 0;
    bool destroyed = false;
};

// The tray as the shell was asked to make it.
struct FakeTrayRecord {
    platform::TraySpec spec;
    std::uint32_t image_width = 0;  // from the PNG's header
    std::uint32_t image_height = 0;
};

struct DeliveredEvent {
    std::string label;
    std::uint64_t listener_id = 0;
    std::string event;
    std::string payload;
};

class FakeDesktopShell final : public platform::bridge::DesktopShellCore {
public:
    FakeDesktopShell();

    // --- what the test injects and reads ---------------------------------
    std::shared_ptr<CapturedAnswer> invoke(const std::string& label, const std::string& command,
                                           platform::InvokePayload payload,
                                           const std::string& page_url = "pyrrox-test://localhost/index.html");
    void inject_page_load(const std::string& label, platform::WindowEvent::Kind kind, const std::string& url);
    // The user's close box: listeners may keep the window. True when it was kept.
    bool inject_close_request(const std::string& label);
    // The window went away on its own (as a crash of its page would make it).
    void inject_destroyed(const std::string& label);
    // Monitors, the primary's index, and the one new windows are placed on.
    void set_monitors(std::vector<platform::Monitor> monitors, std::optional<std::size_t> primary);
    void place_window(const std::string& label, std::optional<std::size_t> monitor);
    // Window creation fails with this text until it is set to none.
    void fail_window_creation(std::optional<std::string> text);
    // Runs the work posted for the main thread; gives how much ran.
    std::size_t run_posted();

    // The last status window made, and the user's doings with it (on the
    // calling thread, which stands for the main thread). `fail_status_window`
    // makes the next creation fail with that code.
    std::optional<FakeStatusWindowRecord> status_window();
    std::string clipboard();
    void click_status_button(std::size_t index);
    void close_status_window();
    void tick_status_window();
    void fail_status_window(std::optional<std::string> code);

    // The tray: what was made (none before, or after a failed creation), the
    // user's click on an item or a mouse event on the icon (on the calling
    // thread, which stands for the main thread). `fail_tray` makes the next
    // creation fail with that text. An image that is no PNG fails as the
    // real shell's decoding would.
    std::optional<FakeTrayRecord> tray();
    int trays_created();
    void click_tray_item(const std::string& id);
    void tray_icon_event(const platform::TrayIconEvent& event);
    void fail_tray(std::optional<std::string> text);
    std::vector<platform::MessageBoxSpec> message_boxes();
    // The modal windows asked for (nobody answers them here: the machine's
    // scripted answers do), in order.
    std::vector<platform::MessageBoxSpec> asked_message_boxes();
    std::vector<platform::FileDialogSpec> file_dialogs();
    std::vector<platform::TaskDialogSpec> task_dialogs();
    // Runs on the asking thread, outside the shell's lock, each time a task
    // dialog is asked for (a test holds the dialog open there).
    void on_task_dialog(std::function<void(const platform::TaskDialogSpec&)> hook);

    std::optional<FakeWindow> window(const std::string& label);
    std::vector<platform::WindowSpec> created();  // every window ever created, in order
    std::vector<FakeWebContext> web_contexts();   // every web context made, in order
    std::vector<std::string> operations();        // "minimize main", "set_size main logical 800x600", ...
    std::vector<std::pair<std::string, std::string>> scripts();  // (label, script)
    std::vector<std::pair<std::string, std::string>> emitted();  // (event, payload)
    std::vector<DeliveredEvent> delivered();                      // events handed to pages
    std::optional<int> exit_code();
    int restarts();
    bool cleaned_up();
    std::map<std::string, platform::SchemeHandler> schemes();

    // --- the shell --------------------------------------------------------
    int run(std::function<void()> ready) override;
    void on_loop_exit(std::function<void(int)> listener) override;
    void post(std::function<void()> work) override;
    Result<void> call_on_main(std::function<void()> work) override;
    bool on_main_thread() const override { return true; }
    Result<void> exit(int code) override;
    Result<void> restart() override;
    void cleanup() override;

    // Also what the shell's options give a test (as `data_folder`).
    Result<void> set_default_data_folder(std::optional<platform::Path> folder) override;
    void make_default_web_context() override;
    Result<void> create_window(const platform::WindowSpec& spec) override;
    bool window_exists(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    Result<void> minimize(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> focus(std::string_view label) override;
    Result<std::string> title(std::string_view label) override;
    Result<void> set_title(std::string_view label, std::string_view title) override;
    Result<void> set_size(std::string_view label, const platform::WindowSize& size) override;
    Result<void> set_min_size(std::string_view label, const std::optional<platform::WindowSize>& size) override;
    Result<void> set_max_size(std::string_view label, const std::optional<platform::WindowSize>& size) override;
    Result<void> set_position(std::string_view label, const platform::WindowPosition& position) override;
    Result<void> set_resizable(std::string_view label, bool resizable) override;
    Result<void> center(std::string_view label) override;
    Result<void> request_close(std::string_view label) override;
    Result<void> destroy(std::string_view label) override;
    Result<std::uint64_t> native_handle(std::string_view label) override;
    Result<std::optional<platform::Path>> web_view_data_folder(std::string_view label) override;
    Result<void> run_script(std::string_view label, std::string_view script) override;
    Result<double> scale_factor(std::string_view label) override;
    Result<platform::PhysicalSize> inner_size(std::string_view label) override;
    Result<platform::PhysicalSize> outer_size(std::string_view label) override;
    Result<platform::PhysicalPosition> inner_position(std::string_view label) override;
    Result<platform::PhysicalPosition> outer_position(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<bool> is_minimized(std::string_view label) override;
    Result<bool> is_focused(std::string_view label) override;
    Result<std::optional<platform::Monitor>> current_monitor(std::string_view label) override;
    std::optional<platform::Monitor> primary_monitor() override;
    std::vector<platform::Monitor> available_monitors() override;
    Result<void> register_scheme(std::string_view name, platform::SchemeHandler handler) override;
    Result<void> emit(std::string_view event, std::string_view payload_json) override;
    Result<std::unique_ptr<platform::StatusWindow>> create_status_window(
        const platform::StatusWindowSpec& spec, std::shared_ptr<platform::StatusWindowEvents> events) override;
    Result<void> create_tray(const platform::TraySpec& spec, platform::TrayHandlers handlers) override;
    Result<void> show_message_box(const platform::MessageBoxSpec& box) override;
    Result<std::optional<int>> ask_message_box(const platform::MessageBoxSpec& box) override;
    Result<std::optional<platform::FileDialogChoice>> ask_file_dialog(const platform::FileDialogSpec& dialog) override;
    Result<std::optional<int>> ask_task_dialog(const platform::TaskDialogSpec& dialog) override;

protected:
    void deliver_event(const std::string& label, std::uint64_t id, std::string_view event,
                       std::string_view payload_json) override;

private:
    enum class Loop { created, running, ended };
    void log(std::string operation);
    double scale_locked(const FakeWindow& window) const;
    // Runs `change` on the window under the lock, logging `operation` first.
    Result<void> change(std::string_view label, const std::string& operation,
                        const std::function<void(FakeWindow&)>& change);
    template <class T>
    Result<T> query(std::string_view label, const std::function<T(const FakeWindow&)>& read);
    void end_loop(int code);

    std::mutex mutex_;
    Loop loop_ = Loop::created;
    std::map<std::string, FakeWindow, std::less<>> windows_;
    std::vector<platform::WindowSpec> created_;
    std::vector<std::string> operations_;
    std::vector<std::pair<std::string, std::string>> scripts_;
    std::vector<std::pair<std::string, std::string>> emitted_;
    std::vector<DeliveredEvent> delivered_;
    std::optional<int> exit_code_;
    int restarts_ = 0;
    bool cleaned_up_ = false;
    std::vector<platform::Monitor> monitors_;
    std::optional<std::size_t> primary_;
    std::map<std::string, platform::SchemeHandler> schemes_;
    std::deque<std::function<void()>> posted_;
    std::vector<std::function<void(int)>> exit_listeners_;
    std::uint64_t next_handle_ = 0x1000001;
    std::optional<platform::Path> default_data_folder_;
    std::vector<FakeWebContext> web_contexts_;

    friend class FakeStatusWindow;
    std::shared_ptr<FakeStatusWindowRecord> status_record_;
    std::shared_ptr<platform::StatusWindowEvents> status_events_;
    std::optional<std::string> status_failure_;
    std::string clipboard_;
    std::optional<std::string> creation_failure_;
    std::optional<FakeTrayRecord> tray_;
    platform::TrayHandlers tray_handlers_;
    std::optional<std::string> tray_failure_;
    int trays_created_ = 0;
    std::vector<platform::MessageBoxSpec> message_boxes_;
    std::vector<platform::MessageBoxSpec> asked_message_boxes_;
    std::vector<platform::FileDialogSpec> file_dialogs_;
    std::vector<platform::TaskDialogSpec> task_dialogs_;
    std::function<void(const platform::TaskDialogSpec&)> task_dialog_hook_;
};

}  // namespace pyrrox::testing
