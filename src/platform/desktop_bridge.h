// The command bridge's contract and the part of the desktop shell that does not
// depend on the windowing toolkit: the page's shim, the reading of its messages,
// the built-in commands and the event listeners of windows. The GTK shell and
// the tests' recording shell both stand on `DesktopShellCore`, so a call is
// routed the same way in both.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/desktop_shell.h"

namespace pyrrox::platform::bridge {

// The script message handler the shim posts to, only in bridge windows.
inline constexpr std::string_view kMessageHandler = "pyrrox_ipc";
inline constexpr std::size_t kMaxMessageBytes = 8u * 1024 * 1024;
inline constexpr std::size_t kMaxNesting = 128;
inline constexpr std::size_t kMaxCommandBytes = 128;

// The initialization script of a bridge window, run in its top frame only:
// defines the frozen `window.__PYRROX_IPC__` and the receiving end of answers
// and events. Each message it posts begins with `frame_key`, a secret of the
// window that only this script holds: WebKit hears the message handler from
// every frame of the page, so a subframe's message is told apart by it.
std::string shim_script(std::string_view frame_key);
// The text of a message the window's top frame posted, without its key; none
// for a message that does not begin with the key (dropped unread).
std::optional<std::string_view> top_frame_message(std::string_view posted, std::string_view frame_key);
// The body the shell runs (as a function with the arguments kind, id, ok, body,
// event) to hand the page an answer or an event.
inline constexpr std::string_view kDeliverBody =
    "if (typeof window.__PYRROX_IPC_DELIVER__ === 'function') "
    "window.__PYRROX_IPC_DELIVER__(kind, id, ok, body, event);";

struct InvokeMessage {
    std::uint64_t id = 0;
    std::string command;
    InvokePayload payload;
};
// A message refused: rejected with `text` when its id is known, else dropped.
struct MessageRefusal {
    std::optional<std::uint64_t> id;
    std::string text;  // "invalid invoke message: {reason}"
};
// Reads one message of the page, untrusted.
std::variant<InvokeMessage, MessageRefusal> read_invoke_message(std::string_view text);

// "<scheme>://<host>[:<port>]" in lower case, or "null" for a URL without a host.
std::string origin_of(std::string_view url);
bool valid_event_name(std::string_view name);

// Which window listens for which event under which id (the page's listener ids).
class EventRegistry {
public:
    std::uint64_t add(std::string_view label, std::string_view event);
    // True when the listener was there.
    bool remove(std::string_view label, std::string_view event, std::uint64_t id);
    // A window's page is gone (navigation, destruction): its listeners too.
    void forget_window(std::string_view label);
    struct Entry {
        std::string label;
        std::uint64_t id = 0;
    };
    std::vector<Entry> listeners_of(std::string_view event) const;

private:
    struct Listener {
        std::string label;
        std::string event;
    };
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
};

// The toolkit-free half of a desktop shell: the application's handler, the
// built-in commands and their decision hook, window event listeners, emitted
// events. A concrete shell delivers to pages and runs window operations.
class DesktopShellCore : public DesktopShell {
public:
    void set_invoke_handler(InvokeHandler handler) override;
    void set_builtin_decision(BuiltinDecision decision) override;
    void set_interface_language(std::string language) override;
    std::string interface_language() const override;
    Result<void> emit(std::string_view event, std::string_view payload_json) override;
    std::uint64_t listen_event(std::string_view event, EventListener listener) override;
    void unlisten_event(std::uint64_t id) override;
    std::uint64_t listen_window(std::string_view label, WindowListener listener) override;
    void unlisten_window(std::uint64_t id) override;

    // Routes one invocation: "plugin:" names through the decision hook to the
    // built-ins, every other name to the application's handler; a call nobody
    // takes is rejected "Command {name} not found".
    void route(Invocation invocation);

protected:
    // Hands an event to the page of the window `label` for its listener `id`.
    virtual void deliver_event(const std::string& label, std::uint64_t id, std::string_view event,
                               std::string_view payload_json) = 0;
    // Runs the window listeners of `event.label` and those of every window.
    void notify_window(const WindowEvent& event);
    EventRegistry& events() { return events_; }

private:
    void serve_builtin(Invocation& invocation);
    Result<std::string> builtin_answer(const Invocation& invocation);
    // The monitor a window's size is held to: the one it is on, else the primary one.
    std::optional<Monitor> monitor_of(const std::string& label);

    mutable std::mutex mutex_;
    InvokeHandler handler_;
    BuiltinDecision decision_;
    std::string interface_language_;
    std::uint64_t next_listener_ = 1;
    std::map<std::uint64_t, std::pair<std::string, EventListener>> event_listeners_;
    std::map<std::uint64_t, std::pair<std::string, WindowListener>> window_listeners_;
    EventRegistry events_;
};

// JSON forms of the built-ins' answers.
nlohmann::json to_json(const PhysicalSize& size);
nlohmann::json to_json(const PhysicalPosition& position);
nlohmann::json to_json(const Monitor& monitor);

}  // namespace pyrrox::platform::bridge
