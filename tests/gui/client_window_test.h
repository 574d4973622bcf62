// The real window of a client as a person meets it: `pyrrox` started with
// the test switches that point it at the loopback account service, in the
// real window on an X display, every step done through the page as a person
// does it (clicks and typing, read back as the page's text). The account's
// node is Debian's v2ray on 127.0.0.1 (or the loopback address a test names); the runtime host the client starts
// runs the stand-in kernel on the kernel's fixed ports. At the end the
// machine is checked back where it was; a failure keeps its screenshot in
// <build>/test-screenshots/.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/stage_timing.h"
#include "kernel/kernel_harness.h"
#include "platform/sim/network_state.h"
#include "services/account/session_store/credential_entries.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/fake_public_services.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"
#include "support/v2ray_peer.h"
#include "support/x_window.h"
#include "support/zero_residue.h"

namespace pyrrox::testing::window_client {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

using nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kOrigin = "origin.test";
inline constexpr const char* kOriginPage = "the page a new user fetches";
inline constexpr const char* kNodeName = "Loopback VLESS";
inline constexpr std::size_t kDownloadBytes = 5 * 1024 * 1024;
// The constant a device sign-in is signed with, shared with the service.
inline constexpr const char* kDeviceSigning = "FirstUseDeviceSigningConstantAbc";
inline const FakeAccount kAccount{"newcomer", "newcomer@example.test", "first-use-1"};

class ClientWindowTest : public ShellProbeTest {
protected:
    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        machine.set("preferredUiLanguages", json::array({ui_language()}));
        origin = std::make_unique<LocalHttpServer>([](httplib::Server& server) {
            server.Get("/", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(kOriginPage, "text/plain");
            });
            server.Get("/download", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(std::string(kDownloadBytes, 'd'), "application/octet-stream");
            });
        });
        V2rayOptions node;
        node.listen = node_address();
        peer = std::make_unique<V2rayPeer>(
            peer_dir, node, nullptr,
            V2rayHosts{{kOrigin, "127.0.0.1"}, {std::string(FakePublicServices::kSpeedTestHost), "127.0.0.1"}});
        FakeAccountServiceOptions options;
        options.accounts = {kAccount};
        options.device_signing_constant = kDeviceSigning;
        if (with_nodes()) {
            options.nodes = {{kNodeName,
                              std::string("vless://") + V2rayPeer::kUuid + "@" + node_address() + ":" +
                                  std::to_string(peer->port()) +
                                  "?type=tcp&security=none#loopback",
                              {"free"}}};
        }
        service = std::make_unique<FakeAccountService>(options);
        before = take_machine_picture();
    }

    void TearDown() override {
        if (HasFailure()) {
            std::string asked;
            for (const auto& request : service->requests()) asked += "\n  " + request.method + " " + request.path;
            ADD_FAILURE() << "the step that failed: " << current_step << "\nthe notice shown: "
                          << (session ? text_of("[data-scene=notice]") : "") << "\nthe account service was asked:" << asked;
            if (session) shot("failed");
        }
        ShellProbeTest::TearDown();
        EXPECT_TRUE(wait_until(
            [] { return !port_accepts(22108) && !port_accepts(22109) && !port_accepts(22110); },
            std::chrono::seconds(60)));
        EXPECT_TRUE(wait_until(
            [] {
                auto owner = runtime_host_presence::probe_current_user_host_owner();
                return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
            },
            std::chrono::seconds(60)));
        auto left = residues();
        EXPECT_TRUE(left.empty()) << describe_residues(left);
    }

    virtual std::string ui_language() const { return "en-US"; }
    virtual bool with_nodes() const { return true; }
    // The node's own address: another loopback one lets a test find it in a file.
    virtual std::string node_address() const { return "127.0.0.1"; }
    // What the screenshots' names begin with.
    virtual std::string screenshot_prefix() const = 0;

    // The client as a person starts it, pointed at the loopback service.
    // With `extra_switches` after the service's.
    void start_client() {
        std::vector<std::string> switches{"--test-setting", "service.endpoint=" + service->base_url(),
                                          "--test-setting", "service.root=" + service->ca_pem(),
                                          "--test-setting", std::string("device.signing_constant=") + kDeviceSigning};
        switches.insert(switches.end(), extra_switches.begin(), extra_switches.end());
        ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable(), switches));
        auto switched = session->switch_to_window_where("window.location.href.startsWith('pyrrox-app:')");
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
    }

    // What remains on the machine; a host started by a pyrrox the web driver
    // launched is unverifiable rather than dead to this test's machine, every
    // other residue counts.
    std::vector<std::string> residues() {
        auto left = find_residues(before, {build_dir(), pyrrox_executable()});
        std::erase_if(left, [](const std::string& residue) {
            return residue.starts_with("runtime host marker: unverifiable(");
        });
        return left;
    }

    void step(const char* name) {
        current_step = name;
        std::cerr << "[ step ] " << name << "\n";
    }

    // The current window, kept for a person to look at.
    void shot(const std::string& name) {
        // Two frames painted first: WebDriver's picture is of what the view last painted.
        run_async("var done = arguments[arguments.length - 1];"
                  "requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(done, 300); }); });");
        auto picture = session->screenshot();
        ASSERT_TRUE(picture) << picture.error();
        const auto folder = screenshot_dir();
        std::filesystem::create_directories(folder);
        std::ofstream(folder / (screenshot_prefix() + name + ".png"), std::ios::binary) << *picture;
    }

    // The visible, enabled element `css` whose text holds `text`, clicked.
    // The page scales its content to the window with CSS zoom, and WebKit's
    // WebDriver then aims its pointer by unscaled boxes and reports the
    // element "not interactable"; the click is the element's own.
    void press(const std::string& css, const std::string& text = "") {
        bool clicked = false;
        wait_until(
            [&] {
                clicked = run(R"JS(
var css = arguments[0], text = arguments[1];
var hit = Array.prototype.find.call(document.querySelectorAll(css), function (e) {
  return e.getClientRects().length > 0 && !e.disabled && (text === '' || e.textContent.indexOf(text) >= 0);
});
if (!hit) return false;
hit.scrollIntoView({ block: 'center' });
hit.click();
return true;)JS",
                              json::array({css, text})) == true;
                return clicked;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(clicked) << "nothing to click: " << css << " \"" << text << "\"";
    }

    // Answers "Yes" in the client's native question titled `title` (GTK puts
    // "Yes" at the right end of the button row), clicked on the display as a
    // person clicks it once the dialog is mapped where it stays; false when
    // no such window showed or it never went away.
    bool answer_native_yes(const std::string& title) {
        auto find = [&] { return window_titled(title); };
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::optional<WindowOnDisplay> shown;
            std::optional<WindowOnDisplay> previous;
            // Mapped, and at the same place on two reads a moment apart.
            const bool settled = wait_until(
                [&] {
                    previous = shown;
                    shown = find();
                    return shown && shown->mapped && shown->width > 0 && previous && previous->mapped &&
                           previous->x == shown->x && previous->y == shown->y && previous->width == shown->width;
                },
                std::chrono::seconds(20));
            if (!settled) return attempt > 0;  // gone after an earlier click
            click_on_display(shown->x + shown->width - 45, shown->y + shown->height - 28);
            if (wait_until([&] { auto now = find(); return !now || !now->mapped; }, std::chrono::seconds(5))) return true;
        }
        return false;
    }

    // Types into the input `name` of the form as the page hears typing.
    void type_into(const std::string& name, const std::string& value) {
        const json typed = run(R"JS(
var input = document.querySelector('input[name="' + arguments[0] + '"]');
if (!input) return false;
input.focus();
input.value = arguments[1];
input.dispatchEvent(new Event('input', { bubbles: true }));
return true;)JS",
                               json::array({name, value}));
        ASSERT_EQ(typed, true) << "no input " << name;
    }

    // A figure the page shows as "<number> <unit>" (B, KB, MB, ...), in bytes; -1 when it shows none.
    double bytes_shown(const std::string& css) {
        const std::string text = text_of(css);
        double number = 0;
        char unit[4] = {};
        if (std::sscanf(text.c_str(), "%lf %3s", &number, unit) != 2) return -1;
        double scale = 1;
        for (const char* name : {"B", "KB", "MB", "GB", "TB"}) {
            if (std::string(unit) == name) return number * scale;
            scale *= 1024;
        }
        return -1;
    }

    std::string text_of(const std::string& css) {
        const json text = run("var e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
                              json::array({css}));
        return text.is_string() ? text.get<std::string>() : std::string("<none: ") + css + ">";
    }

    // Waits until the element `css` reads `text`; its last text otherwise.
    ::testing::AssertionResult shows(const std::string& css, const std::string& text,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::string now;
        if (wait_until([&] { return (now = text_of(css)) == text; }, limit)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << css << " reads \"" << now << "\", not \"" << text << "\"";
    }

    void open_sign_in() {
        press(".identity-chip");
        press(".identity-actions button");
        ASSERT_TRUE(wait_for("document.querySelector('input[name=\"identifier\"]') !== null"))
            << "the sign-in form did not open";
    }

    // The start-up scenes gone and the home page shown.
    void wait_gate_passed() {
        ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null && "
                             "document.querySelector('[data-scene=boot-loading], [data-scene=startup-loading], "
                             "[data-scene=startup-recovery]') === null",
                             std::chrono::seconds(60)))
            << "the start-up gate did not pass to the home page: " << text_of("body");
    }

    // The account's e-mail and password typed in, the policy accepted, the form sent.
    void fill_sign_in() {
        ASSERT_NO_FATAL_FAILURE(type_into("identifier", kAccount.email));
        ASSERT_NO_FATAL_FAILURE(type_into("password", kAccount.password));
        press(".policy input");
        press(".auth-form button[type=submit]");
    }

    void wait_signed_in() {
        ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null", std::chrono::seconds(30)))
            << "the home page did not return after sign-in: " << text_of("main");
        EXPECT_TRUE(shows(".identity-name", kAccount.username, std::chrono::seconds(20)));
        EXPECT_TRUE(shows(".node-chip", kNodeName));
        close_home_notice();
    }

    // From the start-up to the account signed in and its node chosen, as far
    // as the native side.
    void sign_in_and_choose_node() {
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        ASSERT_NO_FATAL_FAILURE(open_sign_in());
        ASSERT_NO_FATAL_FAILURE(fill_sign_in());
        ASSERT_NO_FATAL_FAILURE(wait_signed_in());
        press(".node-chip", kNodeName);
        EXPECT_TRUE(shows(".current-node-name", kNodeName));
        json view;
        ASSERT_TRUE(wait_until(
            [&] { return (view = invoke("get_runtime_state").value("value", json::object()))["activeNodeId"].is_string(); },
            std::chrono::seconds(20)))
            << view.dump().substr(0, 1000);
    }

    // Ten taps on the About screen's version line, as a person unlocks the
    // Diagnostics screen; then that screen opened.
    void unlock_diagnostics() {
        press(".sidebar a[href='/about']");
        ASSERT_TRUE(wait_for("document.querySelector('[data-action=version-line]') !== null"));
        for (int tap = 0; tap < 10; ++tap) press("[data-action=version-line]");
        ASSERT_TRUE(wait_for("document.querySelector(\".sidebar a[href='/diagnostics']\") !== null"))
            << "the taps did not unlock diagnostics: " << text_of("[data-scene=notice]");
        ASSERT_NO_FATAL_FAILURE(shot("unlocked"));
        press(".sidebar a[href='/diagnostics']");
        ASSERT_TRUE(wait_for("document.querySelector('[data-screen=diagnostics]') !== null"));
    }

    // The service's notice greets a session once; the person closes it.
    void close_home_notice() {
        if (wait_for("document.querySelector('[data-scene=home-notice]') !== null", std::chrono::seconds(5))) {
            press("[data-scene=home-notice] button");
            EXPECT_TRUE(wait_for("document.querySelector('[data-scene=home-notice]') === null"));
        }
    }

    // The process of the window: the pyrrox the driver started with the test
    // switches (the runtime host never gets them).
    int window_pid() const {
        for (int pid : driver->started_processes()) {
            std::error_code error;
            const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
            if (error || exe != std::filesystem::path(pyrrox_executable())) continue;
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            if (args.find("--test-automation") != std::string::npos) return pid;
        }
        return -1;
    }

    // The home page's status once the person pressed the connect button; how
    // long it took. The press waits until the node choice and the settings
    // the person made have reached the native side, as a person waits for the
    // page to settle.
    std::chrono::milliseconds connect_and_wait(const std::string& connected_text, const std::string& type,
                                               const std::string& wait_name = "connect") {
        json view;
        EXPECT_TRUE(wait_until(
            [&] {
                view = invoke("get_runtime_state").value("value", json::object());
                return view["activeNodeId"].is_string() && view.value("proxyType", "") == type;
            },
            std::chrono::seconds(20)))
            << view.dump().substr(0, 1000);
        EXPECT_TRUE(wait_until([&] { return run("return document.querySelector('.status-card').dataset.phase;") == "off"; }));
        watch_phase_painted(connected_text);
        const auto clicked = wall_ms_now();
        const auto start = Clock::now();
        press(".connect-button");
        EXPECT_TRUE(shows(".status-phase", connected_text, std::chrono::seconds(90)))
            << "the notice shown: " << text_of("[data-scene=notice]");
        EXPECT_TRUE(wait_for("document.querySelector('.connect-button').dataset.phase === 'connected'"));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        print_connect_stages(wait_name, clicked);
        return took;
    }

    // From now on the page notes (in window.__phasePaintedAt, wall-clock ms)
    // the frame after .status-phase came to read `text` from another text.
    void watch_phase_painted(const std::string& text) {
        run(R"JS(
var want = arguments[0];
var phase = function () { var e = document.querySelector('.status-phase'); return e ? e.textContent.trim() : ''; };
var other = phase() !== want;
window.__phasePaintedAt = null;
if (window.__phaseWatch) window.__phaseWatch.disconnect();
window.__phaseWatch = new MutationObserver(function () {
  var now = phase();
  if (now !== want) { other = true; return; }
  if (!other || window.__phasePaintedAt !== null) return;
  window.__phasePaintedAt = 0;
  requestAnimationFrame(function () { window.__phasePaintedAt = performance.timeOrigin + performance.now(); });
});
window.__phaseWatch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });)JS",
            json::array({text}));
    }

    // The stages of a connect or switch begun at `clicked`: the page's marks,
    // the host's attempt trace (its events' times), the event that brought the
    // new status and the frame that painted it; then the host's own connect
    // time and what the person waited beyond it.
    void print_connect_stages(const std::string& wait, std::int64_t clicked) {
        const json timing = run(kPageTimingScript);
        const json view = invoke("get_runtime_state").value("value", json::object());
        const json painted = run("return window.__phasePaintedAt;");
        const std::optional<std::int64_t> painted_at =
            painted.is_number() && painted.get<double>() > 0 ? std::optional<std::int64_t>(painted.get<double>()) : std::nullopt;
        json trace = json::object();
        if (auto dir = runtime_state_store::runtime_attempt_trace_dir()) {
            std::ifstream summary(*dir / std::string(runtime_state_store::kAttemptSummaryFile));
            trace = json::parse(summary, nullptr, false);
            if (!trace.is_object()) trace = json::object();
        }
        auto trace_time = [](const json& text) { return text.is_string() ? rfc3339_wall_ms(text.get<std::string>()) : std::nullopt; };
        StageFigures figures(wait);
        figures.at("click", clicked);
        figures.at("pressed in the page", page_mark_wall_ms(timing, "connect:pressed"));
        figures.at("toggle_runtime sent", page_mark_wall_ms(timing, "toggle:sent"));
        figures.at("host attempt begun (" + trace.value("startCause", "") + ")", trace_time(trace.value("startedAt", json())));
        std::vector<std::string> seen;
        for (const auto& event : trace.value("events", json::array())) {
            const std::string name = "host " + event.value("stage", "") + " " + event.value("status", "");
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            figures.at(name, trace_time(event.value("at", json())));
        }
        figures.at("host attempt finished", trace_time(trace.value("finishedAt", json())));
        figures.at("toggle_runtime answered", page_mark_wall_ms(timing, "toggle:answered"));
        figures.at("event with connected", page_mark_wall_ms(timing, "runtime-event:connected"));
        figures.at("connected painted", painted_at);
        figures.print();
        const json total = view.value("startupTiming", json::object()).value("totalConnectMs", json());
        if (total.is_number() && painted_at) {
            const auto host = total.get<std::int64_t>();
            std::cerr << "[ figure ] " << wait << " host's totalConnectMs: " << host << " ms\n";
            std::cerr << "[ figure ] " << wait << " beyond the host's connect: " << (*painted_at - clicked - host) << " ms\n";
        }
    }

    // The stages of the start from the launch to the home page seen: the
    // window's process and its web process from /proc, the page's navigation
    // timing and its marks.
    void print_start_stages(std::int64_t launched, std::int64_t home_seen) {
        const json timing = run(kPageTimingScript);
        const int gui = window_pid();
        std::optional<std::int64_t> web_process;
        for (int pid : child_processes_named(gui, "WebKitWebProces")) {
            const auto at = process_start_wall_ms(pid);
            if (at && (!web_process || *at < *web_process)) web_process = at;
        }
        std::optional<std::int64_t> page_requested, first_asset;
        if (timing["origin"].is_number()) {
            page_requested = static_cast<std::int64_t>(timing["origin"].get<double>());
            if (timing["responseEnd"].is_number())
                first_asset = static_cast<std::int64_t>(timing["origin"].get<double>() + timing["responseEnd"].get<double>());
        }
        std::optional<std::int64_t> bootstrap_answered;
        for (const char* command : {"get_settings", "get_runtime_state", "get_session_summary"}) {
            const auto at = page_mark_wall_ms(timing, std::string("answered:") + command);
            if (at && (!bootstrap_answered || *at > *bootstrap_answered)) bootstrap_answered = at;
        }
        StageFigures figures("start");
        figures.at("launch", launched);
        figures.at("GUI process running", gui > 0 ? process_start_wall_ms(gui) : std::nullopt);
        figures.at("web view process up", web_process);
        figures.at("page requested", page_requested);
        figures.at("first asset served", first_asset);
        figures.at("startup status first answered", page_mark_wall_ms(timing, "answered:get_local_startup_status"));
        figures.at("startup gate open", page_mark_wall_ms(timing, "gate:open"));
        figures.at("security posture answered", page_mark_wall_ms(timing, "answered:get_security_posture"));
        figures.at("settings, session and runtime state answered", bootstrap_answered);
        figures.at("home shown", page_mark_wall_ms(timing, "bootstrap:shown"));
        figures.at("home's first frame", page_mark_wall_ms(timing, "bootstrap:frame"));
        figures.at("home seen by the test", home_seen);
        figures.print();
        // The native start-up's own steps, as its report keeps them.
        const json report = invoke("get_local_startup_status").value("value", json::object());
        for (const auto& event : report.value("events", json::array())) {
            std::cerr << "[ figure ] start report " << event.value("stage", "") << " " << event.value("code", "") << ": "
                      << event.value("elapsedMs", 0) << " ms\n";
        }
    }

    // Connects as connect_and_wait does while watching the page: every time the
    // status card changes, the button's first line is noted beside it. The
    // home page is kept while connecting and once connected.
    // With `took`: how long from the press to the connected status, and the
    // stages under `wait_name`.
    void connect_watching_the_button(const std::string& connecting_text, const std::string& connected_text,
                                     const std::string& type, const std::string& wait_name = "",
                                     std::chrono::milliseconds* took = nullptr) {
        run(R"JS(
window.__pairs = [];
var note = function () {
  var card = document.querySelector('.status-phase'), button = document.querySelector('.connect-state');
  if (!card || !button) return;
  var pair = card.textContent.trim() + '|' + button.textContent.trim();
  if (window.__pairs[window.__pairs.length - 1] !== pair) window.__pairs.push(pair);
};
window.__pairObserver = new MutationObserver(note);
window.__pairObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
note();)JS");
        json view;
        EXPECT_TRUE(wait_until(
            [&] {
                view = invoke("get_runtime_state").value("value", json::object());
                return view["activeNodeId"].is_string() && view.value("proxyType", "") == type;
            },
            std::chrono::seconds(20)))
            << view.dump().substr(0, 1000);
        if (took) watch_phase_painted(connected_text);
        const auto clicked = wall_ms_now();
        const auto start = Clock::now();
        press(".connect-button");
        if (wait_for("document.querySelector('.status-card').dataset.phase === 'connecting'", std::chrono::seconds(20))) {
            ASSERT_NO_FATAL_FAILURE(shot("connecting-" + type));
        }
        EXPECT_TRUE(shows(".status-phase", connected_text, std::chrono::seconds(90)))
            << "the notice shown: " << text_of("[data-scene=notice]");
        const json pairs = run("window.__pairObserver.disconnect(); return window.__pairs;");
        bool saw_connecting = false;
        for (const auto& pair : pairs) {
            const std::string text = pair.get<std::string>();
            const auto bar = text.find('|');
            if (text.substr(0, bar) != connecting_text) continue;
            saw_connecting = true;
            EXPECT_EQ(text.substr(bar + 1), connecting_text) << "the button while the card said connecting: " << pairs.dump();
        }
        EXPECT_TRUE(saw_connecting) << "the card never said \"" << connecting_text << "\": " << pairs.dump();
        if (took) {
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            print_connect_stages(wait_name, clicked);
        }
        ASSERT_NO_FATAL_FAILURE(shot("connected-" + type));
    }

    // The header stays where it is while the content scrolls to its end; the
    // window itself never scrolls, not even when asked to.
    void expect_header_fixed_while_content_scrolls() {
        const json result = run(R"JS(
var content = document.querySelector('.layout-content');
content.scrollTop = content.scrollHeight;
window.scrollTo(0, 100000);
var header = document.querySelector('.layout-header').getBoundingClientRect();
var sidebar = document.querySelector('.sidebar').getBoundingClientRect();
return { contentScrolled: content.scrollTop, windowScrolled: window.scrollY || document.scrollingElement.scrollTop,
         headerTop: header.top, sidebarBottom: sidebar.bottom, viewport: window.innerHeight,
         zoom: parseFloat(getComputedStyle(document.documentElement).zoom) || 1 };)JS");
        EXPECT_GT(result.value("contentScrolled", 0.0), 0.0) << result.dump();
        EXPECT_EQ(result.value("windowScrolled", -1.0), 0.0) << result.dump();
        EXPECT_EQ(result.value("headerTop", -1.0), 0.0) << result.dump();
        // The sidebar reaches the window's bottom edge (in the page's zoomed pixels).
        const double bottom = result.value("sidebarBottom", 0.0) * result.value("zoom", 1.0);
        EXPECT_NEAR(bottom, result.value("viewport", 0.0), 2.0) << result.dump();
    }

    // The session the simulated credential store holds; an empty object when none.
    static json stored_session() {
        auto entry = session_store::read_credential_entry(session_store::kServiceName, session_store::kSessionEntry);
        if (!entry || !*entry) return json::object();
        json record = json::parse(**entry, nullptr, false);
        return record.is_object() ? record : json::object();
    }

    // The client's TUN adapter on the simulated machine with its addresses and
    // routes through its gateway.
    static void expect_tun_on_machine() {
        const json network = platform::sim::read_network().value();
        const json* tun = nullptr;
        for (const auto& adapter : network["adapters"]) {
            if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) tun = &adapter;
        }
        ASSERT_NE(tun, nullptr) << network["adapters"].dump();
        const std::uint32_t index = (*tun)["index"];
        bool address = false;
        for (const auto& row : network["unicast"]) address = address || (row["index"] == index && row["address"] == "172.19.0.1");
        EXPECT_TRUE(address) << network["unicast"].dump();
        int routes = 0;
        for (const auto& route : network["routes"]) routes += route["index"] == index && route["nextHop"] == "172.19.0.2";
        EXPECT_GT(routes, 0) << network["routes"].dump();
    }

    const char* current_step = "start";
    std::vector<std::string> extra_switches;
    TempDir peer_dir;
    std::unique_ptr<LocalHttpServer> origin;
    std::unique_ptr<V2rayPeer> peer;
    std::unique_ptr<FakeAccountService> service;
    MachinePicture before;
};

}  // namespace pyrrox::testing::window_client
