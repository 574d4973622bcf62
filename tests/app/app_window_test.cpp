// The GUI role in a real window: `pyrrox --test-automation` on an X display,
// driven through WebDriver. The main window is created hidden and shown once
// its page has loaded; its page reaches the command dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <optional>

#include "platform/known_folders.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"
#include "support/x_window.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

class AppWindow : public ShellProbeTest {
protected:
    virtual std::vector<std::string> start_switches() const { return {}; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable(), start_switches()));
        // "main", the one window marked for creation, is made by local
        // start-up's startup view, which may come after the session opened.
        auto switched = session->switch_to_window_where("window.location.href.startsWith('pyrrox-app:')");
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
    }
};

TEST_F(AppWindow, MainIsShownOnceItsPageLoadedAndItsCommandsReachTheDispatcher) {
    EXPECT_EQ(run("return window.location.href;"), "pyrrox-app://localhost/index.html");
    // The front end the client embeds: its entry page, and its router mounted under the page's policy.
    EXPECT_EQ(run("return document.title;"), "Pyrrox");
    EXPECT_TRUE(wait_for("document.querySelector('#app h1') !== null"));
    // The page-load hook revealed it: the shell and the page both see it shown.
    EXPECT_EQ(poll("plugin:window|is_visible", true), true);
    EXPECT_TRUE(wait_for("document.visibilityState === 'visible'"));

    EXPECT_EQ(invoke("clear_cache_and_relaunch", {{"source", "Tray"}}),
              (json{{"ok", false},
                    {"error", "invalid args `source` for command `clear_cache_and_relaunch`: unknown variant `Tray`, "
                              "expected one of `settings`, `error`, `security`, `tray`"}}));
    // An asynchronous command answers from its task.
    EXPECT_EQ(invoke("choose_cache_clear_options", json::object()),
              (json{{"ok", false},
                    {"error", "invalid args `language` for command `choose_cache_clear_options`: command "
                              "choose_cache_clear_options missing required key language"}}));
    EXPECT_EQ(invoke("Get_settings"), (json{{"ok", false}, {"error", "Command Get_settings not found"}}));
    // A wrong nonce is answered like any other question and acknowledges nothing.
    const json status = invoke("get_local_startup_status", {{"viewNonce", "n"}});
    EXPECT_EQ(status.value("ok", false), true) << status.dump();
    EXPECT_TRUE(status["value"].is_object()) << status.dump();
    EXPECT_EQ(invoke("cache_clear_uses_coordinator"), (json{{"ok", true}, {"value", true}}));
    // A fresh start: no operation of this process and nothing republished.
    EXPECT_EQ(invoke("get_cache_clear_status"), (json{{"ok", true}, {"value", nullptr}}));
    // The page's own startup gate sends its nonce back: start-up becomes ready
    // without the test, and the page's interface shows past its gate.
    const json ready = wait_for_startup_end();
    EXPECT_EQ(ready.value("phase", ""), "ready") << ready.dump();
    EXPECT_EQ(ready.value("profileReady", false), true) << ready.dump();
    // The window's web data lands in the original web view folder of the
    // simulated local folder (no cache clear made a generation yet), and the
    // window stayed WebDriver's: it is on the default web context.
    const auto profile = *platform::known_folder_path(platform::KnownFolder::LocalAppData) / "cc.mirrowind.desktop";
    EXPECT_TRUE(wait_until([&] { return std::filesystem::is_directory(profile) && !std::filesystem::is_empty(profile); },
                           std::chrono::seconds(20)))
        << profile;

    // Kept for a person to look at: what the user sees once the window shows.
    std::string shot;
    wait_until(
        [&] {
            auto taken = session->screenshot();
            if (taken) shot = *taken;
            return static_cast<bool>(taken);
        },
        std::chrono::seconds(10));
    ASSERT_FALSE(shot.empty());
    auto display = capture_display();
    ASSERT_TRUE(display) << display.error();
    const auto folder = build_dir() / "app-screenshots";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "main-window.png", std::ios::binary) << shot;
    std::ofstream(folder / "display.png", std::ios::binary) << *display;
}

TEST_F(AppWindow, ThePageSendingBackItsStartupViewNonceMakesStartUpReadyAndItHearsTheRuntimeState) {
    // The page listens before it acknowledges: app set-up starts the
    // runtime-state emitter, whose first pass after start-up is ready speaks.
    ASSERT_EQ(run_async(R"JS(
var done = arguments[arguments.length - 1];
window.__runtimeStates = [];
window.__PYRROX_IPC__.listen('runtime-state-updated', function (event) { window.__runtimeStates.push(event.payload); })
  .then(function () { done(true); }, function (error) { done(String(error)); });
)JS"),
              true);
    // The nonce: a version 4 UUID's text, fixed for the page's life.
    const json nonce = run("return window.__PYRROX_STARTUP_VIEW;");
    ASSERT_TRUE(nonce.is_string()) << nonce.dump();
    EXPECT_EQ(nonce.get<std::string>().size(), 36u);
    EXPECT_EQ(run("const d = Object.getOwnPropertyDescriptor(window, '__PYRROX_STARTUP_VIEW');"
                  "try { window.__PYRROX_STARTUP_VIEW = 'x'; } catch (e) {}"
                  "return [d.writable, d.configurable, window.__PYRROX_STARTUP_VIEW];"),
              (json::array({false, false, nonce})));

    const json answered = invoke("get_local_startup_status", {{"viewNonce", nonce}});
    ASSERT_EQ(answered.value("ok", false), true) << answered.dump();
    const json status = wait_for_startup_end();
    ASSERT_EQ(status.value("phase", ""), "ready") << status.dump();
    EXPECT_EQ(status.value("profileReady", false), true);
    EXPECT_EQ(status.value("networkRequestsAllowed", false), true);

    // The report on disk holds the network phase and the profile's readiness.
    const auto report_path = machine.roaming_app_data() / "pyrrox-desktop" / "startup-report.json";
    json report;
    wait_until(
        [&] {
            std::ifstream in(report_path, std::ios::binary);
            report = json::parse(in, nullptr, false);
            return report.is_object() && report.value("phase", "") == "ready";
        },
        std::chrono::seconds(10));
    ASSERT_EQ(report.value("phase", ""), "ready") << report.dump();
    std::vector<std::string> seen;
    for (const auto& event : report["events"]) seen.push_back(event["stage"].get<std::string>() + "/" + event["code"].get<std::string>());
    auto has = [&](const std::string& wanted) { return std::find(seen.begin(), seen.end(), wanted) != seen.end(); };
    EXPECT_TRUE(has("network/started")) << report.dump();
    EXPECT_TRUE(has("network/ready") || has("network/baseline_limited")) << report.dump();
    EXPECT_TRUE(has("profile/ready")) << report.dump();

    ASSERT_TRUE(wait_for("window.__runtimeStates.length > 0"));
    const json first = run("return window.__runtimeStates[0];");
    EXPECT_EQ(first.value("runtimeStatus", ""), "off") << first.dump();
    EXPECT_TRUE(first.contains("intentRevision") && first["nodes"].is_array()) << first.dump();
}

// The native wait window as a user meets it: on the display, its buttons and
// its close box (x_window_tool, since no window manager runs under Xvfb).
std::optional<WindowOnDisplay> find_wait_window() { return window_titled("Pyrrox"); }

// A click on button `index` (Retry, Export, Copy) where the layout puts it.
// The click lands on the display: the wait window is raised first, as a user
// brings it to the front, since the main window may have shown over it.
void click_wait_window_button(const WindowOnDisplay& window, int index) {
    const auto raised = run_process("/usr/bin/xdotool", {"windowraise", window.id}, {});
    ASSERT_EQ(raised.exit_code, 0) << raised.err;
    ASSERT_TRUE(click_on_display(window.x + 20 + 164 * index + 76, window.y + window.height - 52 + 16));
}

json startup_report_of(const TempMachine& machine) {
    std::ifstream in(machine.roaming_app_data() / "pyrrox-desktop" / "startup-report.json", std::ios::binary);
    return json::parse(in, nullptr, false);
}

int count_events(const json& report, const std::string& stage, const std::string& code) {
    int count = 0;
    if (!report.is_object()) return 0;
    for (const auto& event : report["events"]) count += event["stage"] == stage && event["code"] == code;
    return count;
}

// A client of this test's machine still runs (another run's or a demo's does not count).
bool pyrrox_running(const TempMachine& machine) { return !machine_processes_running(machine, pyrrox_executable()).empty(); }

// A start whose page holds no nonce: its startup gate asks, but acknowledges nothing.
class AppWindowUnacknowledged : public AppWindow {
protected:
    std::vector<std::string> start_switches() const override { return kNonceForTestDriver; }
};

TEST_F(AppWindowUnacknowledged, StartUpEndsLimitedAndTheWaitWindowOffersRetryCopyAndItsCloseBox) {
    EXPECT_EQ(run("return typeof window.__PYRROX_STARTUP_VIEW;"), "undefined");
    // Nobody sends the nonce back: at the profile stage's 15 s deadline start-up
    // is "limited". A loaded machine is slow to reach that stage: the wait is
    // for the phase, its two minutes only a safety net.
    json status;
    wait_until(
        [&] {
            status = invoke("get_local_startup_status")["value"];
            return status.value("phase", "") == "limited";
        },
        std::chrono::seconds(120));
    ASSERT_EQ(status.value("phase", ""), "limited") << status.dump();
    EXPECT_EQ(status["events"].back()["code"], "cache_clear_deadline_exceeded") << status.dump();

    // The wait window showed itself after 4 s and is still there.
    std::optional<WindowOnDisplay> window;
    wait_until([&] { return (window = find_wait_window()) && window->mapped; }, std::chrono::seconds(5));
    ASSERT_TRUE(window && window->mapped);
    EXPECT_EQ(window->width, 760);
    EXPECT_EQ(window->height, 440);
    EXPECT_EQ(window->x, (1920 - 760) / 2);
    EXPECT_EQ(window->y, (1080 - 440) / 2);
    // Copy: the header, a blank line and the status, CR LF line ends.
    // The window refreshes every 250 ms: it may still show the run before its
    // publication for that long, so Copy is pressed until the text says "limited".
    std::string copied;
    wait_until(
        [&] {
            click_wait_window_button(*window, 2);
            const auto read = run_process(helper_executable("x_window_tool"), {"clipboard"}, {});
            copied = read.out;
            return read.exit_code == 0 && copied.find("\"phase\": \"limited\"") != std::string::npos;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(copied.starts_with("Pyrrox 本地启动与恢复 / Local startup and recovery\r\n"
                                   "界面可离线操作；恢复不会依赖登录或网络请求。\r\n\r\n{\r\n"))
        << copied;
    EXPECT_NE(copied.find("\"phase\": \"limited\",\r\n"), std::string::npos) << copied;
    EXPECT_EQ(copied.find("\n\n"), std::string::npos);
    // Kept for a person to look at: the window as the user sees it now, Retry enabled.
    auto display = capture_display();
    ASSERT_TRUE(display) << display.error();
    const auto folder = build_dir() / "app-screenshots";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "wait-window-limited.png", std::ios::binary) << *display;

    // Retry is enabled: a click starts a new run (its network phase starts again).
    ASSERT_NO_FATAL_FAILURE(click_wait_window_button(*window, 0));
    EXPECT_TRUE(wait_until([&] { return count_events(startup_report_of(machine), "network", "started") >= 2; },
                           std::chrono::seconds(10)))
        << startup_report_of(machine).dump();

    // The close box before ready ends the client.
    ASSERT_TRUE(close_on_display(*window));
    EXPECT_TRUE(wait_until([&] { return !pyrrox_running(machine); }, std::chrono::seconds(10)));
}

// Deep links in the real window: a second start with a link hands it over to
// this running client, whose page hears "deep-link-opened" and whose window
// comes forward. (A start's own link beside the test switch the driver needs
// is refused by the process entry; the shell's tests keep a start link.)
class AppWindowDeepLinks : public ShellProbeTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable(), {}));
        auto switched = session->switch_to_window_where("window.location.href.startsWith('pyrrox-app:')");
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
    }
};

TEST_F(AppWindowDeepLinks, ASecondStartsLinkReachesThePageThroughItsListener) {
    EXPECT_EQ(invoke("get_current_deep_links"), (json{{"ok", true}, {"value", json::array()}}));

    constexpr const char* kListen = R"JS(
var done = arguments[arguments.length - 1];
window.__links = [];
window.__PYRROX_IPC__.listen('deep-link-opened', function (event) {
  window.__links.push(event.payload);
}).then(function () { done(true); }, function (error) { done(String(error)); });
)JS";
    ASSERT_EQ(run_async(kListen), true);
    // The page's own close (its header's close button) hides the window, so
    // that its reveal by the second start shows.
    EXPECT_EQ(invoke("close_window"), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(poll("plugin:window|is_visible", false), false);

    const auto second = run_process(pyrrox_executable(), {"pyrrox://plans/"}, machine.elevated_environment());
    EXPECT_EQ(second.exit_code, 0) << second.err;
    ASSERT_TRUE(wait_for("window.__links.length === 1"));
    EXPECT_EQ(run("return window.__links;"),
              json::array({json::parse(R"([{"url":"pyrrox://plans/","path":"plans","params":[]}])")}));
    EXPECT_EQ(poll("plugin:window|is_visible", true), true);
    EXPECT_EQ(invoke("get_current_deep_links"),
              (json{{"ok", true}, {"value", json::parse(R"([{"url":"pyrrox://plans/","path":"plans","params":[]}])")}}));

    // Two arguments after the program are no link: the window only comes forward.
    const auto plain = run_process(pyrrox_executable(), {"pyrrox://a", "pyrrox://b"}, machine.elevated_environment());
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(run("return window.__links.length;"), 1);

    // A link that brought a switch along reaches nothing: the start is refused.
    const auto smuggled =
        run_process(pyrrox_executable(), {"pyrrox://x", "--network-recovery", "clear", ""}, machine.elevated_environment());
    EXPECT_EQ(smuggled.exit_code, 1) << smuggled.err;
    EXPECT_EQ(run("return window.__links.length;"), 1);

    // The schemes were registered for the user on the machine's registry.
    const json registry = machine.store("registry")["HKEY_CURRENT_USER"];
    bool found = false;
    for (const auto& [key, values] : registry.items()) {
        if (key == "Software\\Classes\\pyrrox\\shell\\open\\command") {
            found = true;
            const std::string command = values[""]["data"].get<std::string>();
            EXPECT_EQ(command.substr(command.size() - 5), " \"%1\"") << command;
            EXPECT_EQ(command.front(), '"') << command;
        }
    }
    EXPECT_TRUE(found) << registry.dump();
}

}  // namespace
}  // namespace pyrrox::testing
