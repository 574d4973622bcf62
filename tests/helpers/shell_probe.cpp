// A program of the desktop shell alone, for the real-window tests: its own
// scheme serving one page, a bridge window "main" (with an initialization
// script), a second bridge window "second" and a window "plain" without the
// bridge; the commands "echo", "fail", "emit", "close", "seen", "prevented" and
// "refused" (the navigations the bridge windows refused, {label, url} in order)
// "ask" (the shell's interface language set to {language}, then a Yes/No
// warning box titled {title} asked from a thread of its own, answered with
// the box's answer once the box is closed),
// "open-sized" (a window "sized" of the {width, height} asked, answered
// with the inner size it got) and "open-backdrop" (a window "backdrop" with
// the {background} asked, answered with its position);
// the built-ins allowed for "main" and "second". WebKitWebDriver starts it with
// --test-automation.
//
// With --app-context the shell is set up as the client sets it up, from the
// application context over the packed test fixture: the application scheme
// answered by its handler, the permission table as the decision hook, and two
// bridge windows, "main" on "index.html" and "document-viewer" on
// "document-viewer.html". The command "served" lists what the scheme answered.
//
// With --data-folder=<path> a window "profile" (no bridge) runs on a web
// context of its own on that folder. With --stdin-commands it reads commands
// from its standard input, one a line, and answers each on standard output:
// "inventory <label>" gives "inventory " and the web view inventory of that
// window as JSON (or "inventory error <code>"), "restart" asks the cache
// clear's restart and gives "restart ok" or "restart error <text>", "owner
// <label> [<pid> <creation time>]" whether a live process holds that window's
// folder, with that process as its recorded owner or none: "owner true",
// "owner false" or "owner error <code>".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_shell.h"
#include "platform/process.h"
#include "platform/test_switches.h"
#include "services/cache_clear/worker/live_profile_owner.h"
#include "services/cache_clear/worker/restart_request.h"
#include "services/cache_clear/worker/webview_inventory.h"
#include "services/gui/app_context/app_context.h"
#include "services/gui/app_context/application_scheme.h"
#include "services/gui/app_context/builtin_decision.h"
#include "services/gui/embedded_assets/application_scheme_handler.h"
#include "services/gui/embedded_assets/packed_assets.h"
#include "vocabulary/base64.h"

namespace pyrrox::embedded_assets {
// The test fixture's front end, packed at build time.
const PackedTable& fixture_table();
}  // namespace pyrrox::embedded_assets

namespace {

using pyrrox::platform::DesktopShell;
using pyrrox::platform::Invocation;

constexpr const char* kScheme = "pyrrox-probe";

// The page's colour is what the screenshot self-check looks for: rgb(31, 138, 112).
constexpr const char* kPage = R"HTML(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>shell probe</title>
<script>
window.__probe = {
  initBeforePage: window.__probeInit === true,
  hasIpc: Object.prototype.hasOwnProperty.call(window, '__PYRROX_IPC__'),
  hasHandler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pyrrox_ipc),
  clicked: null
};
</script>
<link rel="stylesheet" href="probe.css">
</head>
<body>
<button id="probe-button">probe</button>
<script src="probe.js"></script>
</body>
</html>
)HTML";

constexpr const char* kStyle =
    "html, body { margin: 0; height: 100%; background: rgb(31, 138, 112); }\n"
    "#probe-button { position: absolute; left: 20px; top: 20px; width: 120px; height: 40px; }\n";

constexpr const char* kScript =
    "document.getElementById('probe-button').addEventListener('click', function () {\n"
    "  if (!window.__PYRROX_IPC__) { window.__probe.clicked = 'no bridge'; return; }\n"
    "  window.__PYRROX_IPC__.invoke('echo', { clicked: true }).then(function (answer) {\n"
    "    window.__probe.clicked = answer;\n"
    "  });\n"
    "});\n";

pyrrox::platform::SchemeResponse serve(const pyrrox::platform::SchemeRequest& request) {
    pyrrox::platform::SchemeResponse response;
    if (request.path == "/index.html" || request.path == "/") {
        response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        response.body = kPage;
    } else if (request.path == "/probe.css") {
        response.headers = {{"Content-Type", "text/css"}};
        response.body = kStyle;
    } else if (request.path == "/probe.js") {
        response.headers = {{"Content-Type", "text/javascript"}};
        response.body = kScript;
    } else {
        response.status = 404;
        response.headers = {{"Content-Type", "text/plain"}};
        response.body = "not found";
    }
    return response;
}

pyrrox::platform::WindowSpec window(const std::string& label, bool bridge, const std::string& page = "index.html") {
    pyrrox::platform::WindowSpec spec;
    spec.label = label;
    spec.page = pyrrox::platform::WindowPage::app_path(page);
    spec.title = "probe " + label;
    spec.inner_size = {400, 300};
    spec.bridge = bridge;
    // How a test tells the windows apart.
    spec.initialization_scripts = {"window.__probeLabel = '" + label + "';"};
    return spec;
}

// What the application scheme answered, in order: {path, status, type, policy}.
class ServedLog {
public:
    void add(const pyrrox::platform::SchemeRequest& request, const pyrrox::platform::SchemeResponse& response) {
        nlohmann::json entry = {{"path", request.path}, {"status", response.status}, {"policy", nullptr}};
        for (const auto& [name, value] : response.headers) {
            if (name == "Content-Type") entry["type"] = value;
            if (name == "Content-Security-Policy") entry["policy"] = value;
        }
        std::lock_guard lock(mutex_);
        if (entries_.size() < 10000) entries_.push_back(std::move(entry));
    }
    nlohmann::json entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    nlohmann::json entries_ = nlohmann::json::array();
};

void answer(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void answer_stdin_commands(DesktopShell& shell) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("inventory ", 0) == 0) {
            auto inventory = pyrrox::cache_clear_worker::query_webview_inventory(
                shell, line.substr(10), std::chrono::steady_clock::now() + std::chrono::seconds(10));
            if (!inventory) {
                answer("inventory error " + inventory.error());
                continue;
            }
            answer("inventory " + nlohmann::json{{"userDataFolder", inventory->user_data_folder},
                                                 {"processIds", inventory->process_ids}}
                                      .dump());
        } else if (line.rfind("owner ", 0) == 0) {
            std::istringstream words(line.substr(6));
            std::string label;
            words >> label;
            std::vector<pyrrox::cache_clear::ProcessOwner> owners;
            pyrrox::cache_clear::ProcessOwner owner;
            if (words >> owner.pid >> owner.creation_time) owners.push_back(owner);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            auto inventory = pyrrox::cache_clear_worker::query_webview_inventory(shell, label, deadline);
            if (!inventory) {
                answer("owner error " + inventory.error());
                continue;
            }
            auto held =
                pyrrox::cache_clear_worker::detect_live_profile_owner(inventory->user_data_folder, owners, deadline);
            answer(held ? std::string("owner ") + (*held ? "true" : "false") : "owner error " + held.error());
        } else if (line == "restart") {
            auto restarted = pyrrox::cache_clear_worker::request_cache_clear_restart(shell);
            answer(restarted ? "restart ok" : "restart error " + restarted.error());
        }
    }
}

}  // namespace

int main() {
    auto command_line = pyrrox::platform::process_command_line();
    if (!command_line) return 1;
    auto switches = pyrrox::platform::apply_test_switches(*command_line);
    if (!switches) {
        std::fprintf(stderr, "shell_probe: %s\n", switches.error().c_str());
        return 1;
    }
    const auto& arguments = *command_line;
    const bool app_context = std::find(arguments.begin(), arguments.end(), "--app-context") != arguments.end();
    pyrrox::platform::DesktopShellOptions options;
    options.application_scheme = app_context ? std::string(pyrrox::app_context::kApplicationScheme) : kScheme;
    options.test_automation = switches->automation;
    options.application_name = "shell_probe";
    auto opened = pyrrox::platform::open_desktop_shell(options, PYRROX_DESKTOP_SHELL_MODULE);
    if (!opened) {
        std::fprintf(stderr, "shell_probe: %s\n", opened.error().c_str());
        return 1;
    }
    DesktopShell& shell = **opened;

    std::atomic<int> seen{0};
    // When each "echo" arrived. In a page's chain of calls, one after the other,
    // the time between two arrivals is one whole round trip (page, native, page):
    // measured here because the page's clock only counts whole milliseconds.
    std::mutex arrivals_mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::atomic<int> prevented{0};
    std::mutex refused_mutex;
    nlohmann::json refused = nlohmann::json::array();
    ServedLog served;
    if (app_context) {
        std::shared_ptr<const pyrrox::app_context::AppContext> context =
            std::make_shared<pyrrox::app_context::AppContext>(pyrrox::app_context::generate_app_context(
                std::make_unique<pyrrox::embedded_assets::PackedAssets>(pyrrox::embedded_assets::fixture_table())));
        auto handler = pyrrox::embedded_assets::application_scheme_handler(context);
        auto registered = shell.register_scheme(
            pyrrox::app_context::kApplicationScheme, [&served, handler](const pyrrox::platform::SchemeRequest& request) {
                auto response = handler(request);
                served.add(request, response);
                return response;
            });
        if (!registered) {
            std::fprintf(stderr, "shell_probe: %s\n", registered.error().c_str());
            return 1;
        }
        shell.set_builtin_decision(pyrrox::app_context::builtin_decision_hook(context->permissions.table));
    } else {
        if (auto registered = shell.register_scheme(kScheme, serve); !registered) {
            std::fprintf(stderr, "shell_probe: %s\n", registered.error().c_str());
            return 1;
        }
        shell.set_builtin_decision([](const pyrrox::platform::BuiltinCall& call) -> pyrrox::Result<void> {
            if (call.window_label == "main" || call.window_label == "second") return pyrrox::success();
            return pyrrox::fail("Command " + std::string(call.command) + " not allowed by ACL");
        });
    }
    shell.set_invoke_handler([&](Invocation& call) {
        if (call.command == "seen") {
            call.responder.resolve(seen.load());
            return true;
        }
        if (call.command == "echo-intervals") {
            // Microseconds between consecutive echoes since the last ask.
            nlohmann::json intervals = nlohmann::json::array();
            std::lock_guard lock(arrivals_mutex);
            for (std::size_t i = 1; i < arrivals.size(); ++i) {
                intervals.push_back(
                    std::chrono::duration_cast<std::chrono::microseconds>(arrivals[i] - arrivals[i - 1]).count());
            }
            arrivals.clear();
            call.responder.resolve(intervals);
            return true;
        }
        ++seen;
        if (call.command == "echo") {
            {
                std::lock_guard lock(arrivals_mutex);
                if (arrivals.size() < 100000) arrivals.push_back(std::chrono::steady_clock::now());
            }
            if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload)) {
                call.responder.resolve(
                    {{"bytes", pyrrox::base64::encode(std::string(bytes->begin(), bytes->end()))}});
            } else {
                call.responder.resolve(std::get<nlohmann::json>(call.payload));
            }
            return true;
        }
        if (call.command == "fail") {
            call.responder.reject("probe failure");
            return true;
        }
        if (call.command == "emit") {
            const auto* payload = std::get_if<nlohmann::json>(&call.payload);
            if (!payload || !payload->is_object() || !payload->contains("event") || !(*payload)["event"].is_string()) {
                call.responder.reject("emit needs {event, payload}");
                return true;
            }
            auto sent = shell.emit((*payload)["event"].get<std::string>(), payload->value("payload", nlohmann::json()).dump());
            if (sent) {
                call.responder.resolve(nullptr);
            } else {
                call.responder.reject(sent.error());
            }
            return true;
        }
        if (call.command == "close") {
            const auto* payload = std::get_if<nlohmann::json>(&call.payload);
            std::string label = payload && payload->is_object() ? payload->value("label", std::string()) : std::string();
            auto closed = shell.request_close(label);
            if (closed) {
                call.responder.resolve(nullptr);
            } else {
                call.responder.reject(closed.error());
            }
            return true;
        }
        if (call.command == "ask") {
            const auto* payload = std::get_if<nlohmann::json>(&call.payload);
            if (!payload || !payload->is_object() || !(*payload)["language"].is_string() || !(*payload)["title"].is_string()) {
                call.responder.reject("ask needs {language, title}");
                return true;
            }
            shell.set_interface_language((*payload)["language"].get<std::string>());
            // MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, as the program-routing question.
            pyrrox::platform::MessageBoxSpec box{std::nullopt, "Delete the rule?", (*payload)["title"].get<std::string>(), 0x134};
            std::thread([&shell, box, responder = std::move(call.responder)]() mutable {
                auto answer = shell.ask_message_box(box);
                if (!answer) {
                    responder.reject(answer.error());
                } else {
                    responder.resolve(answer->value_or(0));
                }
            }).detach();
            return true;
        }
        if (call.command == "served") {
            call.responder.resolve(served.entries());
            return true;
        }
        if (call.command == "open-sized") {
            const auto* payload = std::get_if<nlohmann::json>(&call.payload);
            if (!payload || !payload->is_object() || !(*payload)["width"].is_number() ||
                !(*payload)["height"].is_number()) {
                call.responder.reject("open-sized needs {width, height}");
                return true;
            }
            auto spec = window("sized", false);
            spec.inner_size = {(*payload)["width"].get<double>(), (*payload)["height"].get<double>()};
            if (auto created = shell.create_window(spec); !created) {
                call.responder.reject(created.error());
                return true;
            }
            auto size = shell.inner_size("sized");
            if (size) {
                call.responder.resolve({{"width", size->width}, {"height", size->height}});
            } else {
                call.responder.reject(size.error());
            }
            (void)shell.destroy("sized");
            return true;
        }
        if (call.command == "open-backdrop") {
            // A visible window "backdrop" on a page the scheme does not have
            // (its plain "not found" paints no background), with the
            // {background: [r, g, b]} asked or none; answered with its inner
            // position on the display.
            const auto* payload = std::get_if<nlohmann::json>(&call.payload);
            auto spec = window("backdrop", false, "absent.html");
            spec.visible = true;
            if (payload && payload->is_object() && (*payload)["background"].is_array()) {
                const auto& rgb = (*payload)["background"];
                spec.background = pyrrox::platform::Rgb{rgb.at(0).get<std::uint8_t>(), rgb.at(1).get<std::uint8_t>(),
                                                        rgb.at(2).get<std::uint8_t>()};
            }
            if (auto created = shell.create_window(spec); !created) {
                call.responder.reject(created.error());
                return true;
            }
            auto at = shell.inner_position("backdrop");
            if (at) {
                call.responder.resolve({{"x", at->x}, {"y", at->y}});
            } else {
                call.responder.reject(at.error());
            }
            return true;
        }
        if (call.command == "refused") {
            std::lock_guard lock(refused_mutex);
            call.responder.resolve(refused);
            return true;
        }
        if (call.command == "prevented") {
            call.responder.resolve(prevented.load());
            return true;
        }
        return false;
    });
    // "main" stays open when asked to close: the close is counted instead.
    shell.listen_window("main", [&](const pyrrox::platform::WindowEvent& event) {
        if (event.kind == pyrrox::platform::WindowEvent::Kind::close_requested) {
            event.prevent_close();
            ++prevented;
        }
    });

    shell.listen_window("", [&](const pyrrox::platform::WindowEvent& event) {
        if (event.kind != pyrrox::platform::WindowEvent::Kind::navigation_refused) return;
        std::lock_guard lock(refused_mutex);
        if (refused.size() < 1000) refused.push_back({{"label", event.label}, {"url", event.url}});
    });

    auto main_window = window("main", true);
    main_window.initialization_scripts.push_back("window.__probeInit = true;");
    main_window.inner_size = {800, 600};
    std::vector<pyrrox::platform::WindowSpec> windows = {main_window, window("second", true), window("plain", false)};
    if (app_context) {
        main_window.initialization_scripts.pop_back();
        windows = {main_window, window("document-viewer", true, "document-viewer.html")};
    }
    const std::string folder_switch = "--data-folder=";
    for (const auto& argument : arguments) {
        if (argument.rfind(folder_switch, 0) != 0) continue;
        auto profile = window("profile", false);
        profile.data_folder = pyrrox::platform::WebViewDataFolder{argument.substr(folder_switch.size()), 0};
        windows.push_back(profile);
    }
    if (std::find(arguments.begin(), arguments.end(), "--stdin-commands") != arguments.end()) {
        std::thread([&shell] { answer_stdin_commands(shell); }).detach();
    }
    for (const auto& spec : windows) {
        if (auto created = shell.create_window(spec); !created) {
            std::fprintf(stderr, "shell_probe: %s\n", created.error().c_str());
            return 1;
        }
    }
    (void)shell.set_position(windows[1].label, {true, 820, 0});
    if (windows.size() > 2) (void)shell.set_position("plain", {true, 1240, 0});
    if (shell.window_exists("profile")) (void)shell.set_position("profile", {true, 0, 640});
    return shell.run([] { std::printf("shell_probe: ready\n"); std::fflush(stdout); });
}
