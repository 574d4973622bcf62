#include "platform/desktop_bridge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/window_limits.h"
#include "vocabulary/base64.h"

namespace pyrrox::platform {

InvokeResponder& InvokeResponder::operator=(InvokeResponder&& other) noexcept {
    if (this != &other) {
        if (sink_) sink_(false, "invoke dropped without an answer");
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

InvokeResponder::~InvokeResponder() {
    if (sink_) sink_(false, "invoke dropped without an answer");
}

void InvokeResponder::resolve_json(std::string json_text) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(true, std::move(json_text));
}

void InvokeResponder::reject(std::string failure_text) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(false, std::move(failure_text));
}

namespace bridge {
namespace {

constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

MessageRefusal refusal(std::optional<std::uint64_t> id, std::string_view reason) {
    return MessageRefusal{id, "invalid invoke message: " + std::string(reason)};
}

// The deepest nesting of arrays and objects in JSON text (strings skipped).
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::optional<std::uint64_t> message_id(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    auto found = message.find("id");
    if (found == message.end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) {
        auto id = found->get<std::uint64_t>();
        if (id > kMaxSafeInteger) return std::nullopt;
        return id;
    }
    auto id = found->get<std::int64_t>();
    if (id < 0 || static_cast<std::uint64_t>(id) > kMaxSafeInteger) return std::nullopt;
    return static_cast<std::uint64_t>(id);
}

std::string args_failure(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
    return args_failure(command, key,
                        "command " + std::string(command) + " missing required key " + std::string(key));
}

// The payload's member `key`, or the argument failure. Raw bytes and payloads
// that are not objects have no members.
Result<const nlohmann::json*> member(const Invocation& invocation, std::string_view key) {
    const auto* value = std::get_if<nlohmann::json>(&invocation.payload);
    if (!value) {
        return fail(args_failure(invocation.command, key,
                                 "command " + invocation.command + " expected a value for key " + std::string(key) +
                                     " but the IPC call used a bytes payload"));
    }
    if (!value->is_object()) return fail(missing_key(invocation.command, key));
    auto found = value->find(std::string(key));
    if (found == value->end()) return fail(missing_key(invocation.command, key));
    return &*found;
}

Result<double> finite_number(const Invocation& invocation, std::string_view key, const nlohmann::json& value,
                             std::string_view name) {
    auto found = value.find(std::string(name));
    if (found == value.end() || !found->is_number() || !std::isfinite(found->get<double>())) {
        return fail(args_failure(invocation.command, key, "expected a finite number `" + std::string(name) + "`"));
    }
    return found->get<double>();
}

Result<bool> logical_type(const Invocation& invocation, std::string_view key, const nlohmann::json& value) {
    auto type = value.find("type");
    if (type != value.end() && *type == "Logical") return true;
    if (type != value.end() && *type == "Physical") return false;
    return fail(args_failure(invocation.command, key, "expected `type` \"Logical\" or \"Physical\""));
}

Result<WindowSize> read_size(const Invocation& invocation, std::string_view key, const nlohmann::json& value) {
    if (!value.is_object()) return fail(args_failure(invocation.command, key, "expected a size object"));
    auto logical = logical_type(invocation, key, value);
    if (!logical) return logical.failure();
    auto width = finite_number(invocation, key, value, "width");
    if (!width) return width.failure();
    auto height = finite_number(invocation, key, value, "height");
    if (!height) return height.failure();
    if (*width < 0 || *height < 0) return fail(args_failure(invocation.command, key, "a size is never negative"));
    return WindowSize{*logical, *width, *height};
}

Result<WindowPosition> read_position(const Invocation& invocation, std::string_view key,
                                     const nlohmann::json& value) {
    if (!value.is_object()) return fail(args_failure(invocation.command, key, "expected a position object"));
    auto logical = logical_type(invocation, key, value);
    if (!logical) return logical.failure();
    auto x = finite_number(invocation, key, value, "x");
    if (!x) return x.failure();
    auto y = finite_number(invocation, key, value, "y");
    if (!y) return y.failure();
    return WindowPosition{*logical, *x, *y};
}

Result<std::optional<double>> optional_dimension(const Invocation& invocation, const nlohmann::json& value,
                                                 std::string_view name) {
    auto found = value.find(std::string(name));
    if (found == value.end() || found->is_null()) return std::optional<double>();
    if (!found->is_number() || !std::isfinite(found->get<double>()) || found->get<double>() < 0) {
        return fail(args_failure(invocation.command, "value",
                                 "expected a non-negative number `" + std::string(name) + "`"));
    }
    return std::optional<double>(found->get<double>());
}

template <class T>
Result<std::string> answer(const Result<T>& value) {
    if (!value) return value.failure();
    if constexpr (std::is_same_v<T, PhysicalSize> || std::is_same_v<T, PhysicalPosition>) {
        return to_json(*value).dump();
    } else {
        return nlohmann::json(*value).dump();
    }
}

Result<std::string> answer(const Result<void>& done) {
    if (!done) return done.failure();
    return std::string("null");
}

std::string monitor_answer(const std::optional<Monitor>& monitor) {
    return monitor ? to_json(*monitor).dump() : std::string("null");
}

}  // namespace

std::variant<InvokeMessage, MessageRefusal> read_invoke_message(std::string_view text) {
    if (text.size() > kMaxMessageBytes) return refusal(std::nullopt, "over 8 MiB");
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded()) return refusal(std::nullopt, "not JSON");
    const auto id = message_id(message);
    if (nesting_depth(text) > kMaxNesting) return refusal(id, "nested deeper than 128");
    if (!id) return refusal(std::nullopt, "no numeric id");
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty() ||
        cmd->get_ref<const std::string&>().size() > kMaxCommandBytes) {
        return refusal(id, "cmd is not a string of 1 to 128 bytes");
    }
    InvokeMessage read{*id, cmd->get<std::string>(), nlohmann::json()};
    auto payload = message.find("payload");
    auto bytes = message.find("bytes");
    if (payload != message.end() && bytes != message.end()) return refusal(id, "payload and bytes together");
    if (bytes != message.end()) {
        if (!bytes->is_string()) return refusal(id, "bytes is not base64");
        auto decoded = base64::decode(bytes->get_ref<const std::string&>());
        if (!decoded) return refusal(id, "bytes is not base64");
        read.payload = std::vector<std::uint8_t>(decoded->begin(), decoded->end());
    } else if (payload != message.end()) {
        read.payload = std::move(*payload);
    }
    return read;
}

std::string origin_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || url.substr(colon, 3) != "://") return "null";
    std::string scheme(url.substr(0, colon));
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "null";
    }
    std::string_view rest = url.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (authority.empty()) return "null";
    std::string origin = scheme + "://" + std::string(authority);
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::uint64_t EventRegistry::add(std::string_view label, std::string_view event) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    listeners_.emplace(id, Listener{std::string(label), std::string(event)});
    return id;
}

bool EventRegistry::remove(std::string_view label, std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(id);
    if (found == listeners_.end() || found->second.label != label || found->second.event != event) return false;
    listeners_.erase(found);
    return true;
}

void EventRegistry::forget_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) { return entry.second.label == label; });
}

std::vector<EventRegistry::Entry> EventRegistry::listeners_of(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> found;
    for (const auto& [id, listener] : listeners_) {
        if (listener.event == event) found.push_back(Entry{listener.label, id});
    }
    return found;
}

nlohmann::json to_json(const PhysicalSize& size) { return {{"width", size.width}, {"height", size.height}}; }

nlohmann::json to_json(const PhysicalPosition& position) { return {{"x", position.x}, {"y", position.y}}; }

nlohmann::json to_json(const Monitor& monitor) {
    return {{"name", monitor.name},
            {"position", to_json(monitor.position)},
            {"size", to_json(monitor.size)},
            {"scaleFactor", monitor.scale_factor},
            {"workArea", {{"position", to_json(monitor.work_area_position)}, {"size", to_json(monitor.work_area_size)}}}};
}

void DesktopShellCore::set_invoke_handler(InvokeHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void DesktopShellCore::set_builtin_decision(BuiltinDecision decision) {
    std::lock_guard lock(mutex_);
    decision_ = std::move(decision);
}

void DesktopShellCore::set_interface_language(std::string language) {
    std::lock_guard lock(mutex_);
    interface_language_ = std::move(language);
}

std::string DesktopShellCore::interface_language() const {
    std::lock_guard lock(mutex_);
    return interface_language_;
}

Result<void> DesktopShellCore::emit(std::string_view event, std::string_view payload_json) {
    if (!valid_event_name(event)) {
        return fail("invalid event name \"" + std::string(event) +
                    "\": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
    }
    if (!nlohmann::json::accept(payload_json)) return fail("the payload of event " + std::string(event) + " is not JSON");
    for (const auto& listener : events_.listeners_of(event)) deliver_event(listener.label, listener.id, event, payload_json);
    std::vector<EventListener> in_process;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : event_listeners_) {
            if (entry.first == event) in_process.push_back(entry.second);
        }
    }
    for (const auto& listener : in_process) listener(event, payload_json);
    return success();
}

std::uint64_t DesktopShellCore::listen_event(std::string_view event, EventListener listener) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_listener_++;
    event_listeners_.emplace(id, std::make_pair(std::string(event), std::move(listener)));
    return id;
}

void DesktopShellCore::unlisten_event(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    event_listeners_.erase(id);
}

std::uint64_t DesktopShellCore::listen_window(std::string_view label, WindowListener listener) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_listener_++;
    window_listeners_.emplace(id, std::make_pair(std::string(label), std::move(listener)));
    return id;
}

void DesktopShellCore::unlisten_window(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    window_listeners_.erase(id);
}

void DesktopShellCore::notify_window(const WindowEvent& event) {
    std::vector<WindowListener> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : window_listeners_) {
            if (entry.first.empty() || entry.first == event.label) listeners.push_back(entry.second);
        }
    }
    for (const auto& listener : listeners) listener(event);
}

void DesktopShellCore::route(Invocation invocation) {
    if (invocation.command.starts_with("plugin:")) {
        serve_builtin(invocation);
        return;
    }
    InvokeHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler && handler(invocation)) return;
    invocation.responder.reject("Command " + invocation.command + " not found");
}

void DesktopShellCore::serve_builtin(Invocation& invocation) {
    BuiltinDecision decision;
    {
        std::lock_guard lock(mutex_);
        decision = decision_;
    }
    if (!decision) {
        invocation.responder.reject("Command " + invocation.command + " not found");
        return;
    }
    auto allowed = decision(BuiltinCall{invocation.window_label, invocation.page_url, invocation.page_origin,
                                        invocation.command});
    if (!allowed) {
        invocation.responder.reject(allowed.error());
        return;
    }
    auto served = builtin_answer(invocation);
    if (served) {
        invocation.responder.resolve_json(std::move(*served));
    } else {
        invocation.responder.reject(served.error());
    }
}

std::optional<Monitor> DesktopShellCore::monitor_of(const std::string& label) {
    auto current = current_monitor(label);
    if (current && *current) return *current;
    return primary_monitor();
}

Result<std::string> DesktopShellCore::builtin_answer(const Invocation& invocation) {
    const std::string& command = invocation.command;
    const std::string& label = invocation.window_label;

    if (command == "plugin:event|listen") {
        auto event = member(invocation, "event");
        if (!event) return event.failure();
        if (!(*event)->is_string() || !valid_event_name((*event)->get_ref<const std::string&>())) {
            return fail(args_failure(command, "event",
                                     "expected an event name of letters, digits, \"-\", \"/\", \":\" and \"_\""));
        }
        return std::to_string(events_.add(label, (*event)->get_ref<const std::string&>()));
    }
    if (command == "plugin:event|unlisten") {
        auto event = member(invocation, "event");
        if (!event) return event.failure();
        if (!(*event)->is_string()) return fail(args_failure(command, "event", "expected a string"));
        auto id = member(invocation, "eventId");
        if (!id) return id.failure();
        if (!(*id)->is_number_unsigned()) return fail(args_failure(command, "eventId", "expected a listener id"));
        events_.remove(label, (*event)->get_ref<const std::string&>(), (*id)->get<std::uint64_t>());
        return std::string("null");
    }

    constexpr std::string_view window_prefix = "plugin:window|";
    if (command.starts_with(window_prefix)) {
        const std::string_view name = std::string_view(command).substr(window_prefix.size());
        if (name == "scale_factor") return answer(scale_factor(label));
        if (name == "inner_size") return answer(inner_size(label));
        if (name == "outer_size") return answer(outer_size(label));
        if (name == "inner_position") return answer(inner_position(label));
        if (name == "outer_position") return answer(outer_position(label));
        if (name == "is_visible") return answer(is_visible(label));
        if (name == "is_minimized") return answer(is_minimized(label));
        if (name == "is_focused") return answer(is_focused(label));
        if (name == "title") return answer(title(label));
        if (name == "current_monitor") {
            auto monitor = current_monitor(label);
            if (!monitor) return monitor.failure();
            return monitor_answer(*monitor);
        }
        if (name == "primary_monitor") return monitor_answer(primary_monitor());
        if (name == "available_monitors") {
            nlohmann::json all = nlohmann::json::array();
            for (const auto& monitor : available_monitors()) all.push_back(to_json(monitor));
            return all.dump();
        }
        if (name == "set_size" || name == "set_min_size" || name == "set_max_size") {
            auto value = member(invocation, "value");
            if (!value) return value.failure();
            if ((*value)->is_null() && name != "set_size") {
                return answer(name == "set_min_size" ? set_min_size(label, std::nullopt)
                                                     : set_max_size(label, std::nullopt));
            }
            auto size = read_size(invocation, "value", **value);
            if (!size) return size.failure();
            // A bound above the screen leaves the window as it is; a size or a
            // least size above it would make the window that large.
            if (name == "set_size") return answer(set_size(label, clamp_window_size(*size, monitor_of(label))));
            if (name == "set_min_size") return answer(set_min_size(label, clamp_window_size(*size, monitor_of(label))));
            return answer(set_max_size(label, *size));
        }
        if (name == "set_position") {
            auto value = member(invocation, "value");
            if (!value) return value.failure();
            auto position = read_position(invocation, "value", **value);
            if (!position) return position.failure();
            return answer(set_position(label, *position));
        }
        if (name == "set_resizable") {
            auto value = member(invocation, "value");
            if (!value) return value.failure();
            if (!(*value)->is_boolean()) return fail(args_failure(command, "value", "expected a boolean"));
            return answer(set_resizable(label, (*value)->get<bool>()));
        }
        if (name == "set_size_constraints") {
            auto value = member(invocation, "value");
            if (!value) return value.failure();
            if (!(*value)->is_object()) return fail(args_failure(command, "value", "expected a constraints object"));
            std::optional<double> dimensions[4];
            const char* names[4] = {"minWidth", "minHeight", "maxWidth", "maxHeight"};
            for (int i = 0; i < 4; ++i) {
                auto dimension = optional_dimension(invocation, **value, names[i]);
                if (!dimension) return dimension.failure();
                dimensions[i] = *dimension;
            }
            // A bound given in one direction only leaves the other free.
            std::optional<WindowSize> min;
            std::optional<WindowSize> max;
            if (dimensions[0] || dimensions[1]) {
                min = clamp_window_size(WindowSize{true, dimensions[0].value_or(0), dimensions[1].value_or(0)},
                                        monitor_of(label));
            }
            constexpr double kUnbounded = 1e7;
            if (dimensions[2] || dimensions[3]) {
                max = WindowSize{true, dimensions[2].value_or(kUnbounded), dimensions[3].value_or(kUnbounded)};
            }
            if (auto done = set_min_size(label, min); !done) return done.failure();
            return answer(set_max_size(label, max));
        }
    }
    return fail(command + " is not available in this build");
}

}  // namespace bridge
}  // namespace pyrrox::platform
