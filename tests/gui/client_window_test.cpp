#include "gui/client_window_test.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>

#include "gui/stage_timing.h"
#include "kernel/kernel_harness.h"
#include "platform/sim/network_state.h"
#include "platform/sim/process_journal.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "support/build_paths.h"
#include "support/fake_public_services.h"
#include "support/pinned_process.h"
#include "support/processes.h"

namespace pyrrox::testing::window_client {

void ClientWindowTest::SetUp() {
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
    peer = start_node_peer(peer_dir, kOrigin, node_address());
    FakeAccountServiceOptions options;
    options.accounts = {kAccount};
    options.device_signing_constant = kDeviceSigning;
    if (with_nodes()) {
        options.nodes = {node_on(*peer, kNodeName, "loopback", node_address())};
    }
    service = std::make_unique<FakeAccountService>(options);
    before = take_machine_picture();
}

void ClientWindowTest::TearDown() {
    if (HasFailure()) report_failure("\nthe account service was asked:" + requests_listed(*service));
    ShellProbeTest::TearDown();
    expect_machine_settled(before, pyrrox_executable());
}

void ClientWindowTest::start_client() {
    std::vector<std::string> switches{"--test-setting", "service.endpoint=" + service->base_url(),
                                      "--test-setting", "service.root=" + service->ca_pem(),
                                      "--test-setting", std::string("device.signing_constant=") + kDeviceSigning};
    switches.insert(switches.end(), extra_switches.begin(), extra_switches.end());
    ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable(), switches));
    auto switched = session->switch_to_window_where("window.location.href.startsWith('pyrrox-app:')");
    ASSERT_TRUE(switched) << switched.error();
    ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
}

void ClientWindowTest::start_again_signed_in() {
    step("start again");
    ASSERT_NO_FATAL_FAILURE(start_client());
    ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
    EXPECT_TRUE(shows(".identity-name", kAccount.username, std::chrono::seconds(30)));
    EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(30)));
}

void ClientWindowTest::ask_cache_clear_from_settings(bool also_program_routing, int& window) {
    press(".sidebar a[href='/setting']");
    window = window_pid();
    ASSERT_GT(window, 0);
    ASSERT_NO_FATAL_FAILURE(listen_for_cache_clear_progress());
    press("[data-action=clear-cache]");
    ASSERT_NO_FATAL_FAILURE(answer_cache_clear_question(also_program_routing));
}

double ClientWindowTest::bytes_shown(const std::string& css) {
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

void ClientWindowTest::sign_in_and_choose_node() {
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

void ClientWindowTest::connect_in_tun_global() {
    press(".sidebar a[href='/setting']");
    press("[data-section=type] button", "TUN");
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('TUN') >= 0"));
    press("[data-section=mode] button", "Global");
    // Pressed from the click on; the change ended once the buttons take clicks again.
    EXPECT_TRUE(wait_for("(function () { var b = document.querySelector('[data-section=mode] button[aria-pressed=true]');"
                         " return b.textContent.indexOf('Global') >= 0 && !b.disabled; })()"));
    press(".sidebar a[href='/']");
    connect_and_wait("Connected", "tun");
    const json connected = invoke("get_runtime_state").value("value", json::object());
    ASSERT_EQ(connected.value("runtimeStatus", ""), "connected") << connected.dump().substr(0, 1000);
    ASSERT_EQ(connected.value("proxyMode", ""), "global") << connected.dump().substr(0, 1000);
}

std::chrono::milliseconds ClientWindowTest::connect_and_wait(const std::string& connected_text, const std::string& type,
                                                       const std::string& wait_name) {
    wait_intent_reached(type);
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

void ClientWindowTest::watch_phase_painted(const std::string& text) {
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

void ClientWindowTest::print_connect_stages(const std::string& wait, std::int64_t clicked) {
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

void ClientWindowTest::print_start_stages(std::int64_t launched, std::int64_t home_seen) {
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

void ClientWindowTest::connect_watching_the_button(const std::string& connecting_text,
                                                   const std::string& connected_text, const std::string& type,
                                                   const std::string& wait_name, std::chrono::milliseconds* took) {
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
    wait_intent_reached(type);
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

void ClientWindowTest::end_web_process_until_page_back() {
    const int gui = window_pid();
    ASSERT_GT(gui, 0) << "the window's process is not running";
    const std::vector<int> ended = child_processes_named(gui, "WebKitWebProces");
    ASSERT_FALSE(ended.empty()) << "the window's process " << gui << " has no web process";
    // Gone with the document the process held: a page that shows it still is the old one.
    ASSERT_EQ(run("window.__beforeTheWebProcessEnded = true; return true;"), true);
    for (int pid : ended) ASSERT_EQ(::kill(pid, SIGKILL), 0) << "web process " << pid;
    // The driver's session ended with the page's process: a new one on the same window.
    ASSERT_TRUE(wait_until([&] {
        const std::vector<int> now = child_processes_named(gui, "WebKitWebProces");
        return std::any_of(now.begin(), now.end(),
                           [&](int pid) { return std::find(ended.begin(), ended.end(), pid) == ended.end(); });
    })) << "no web process came after the ended one";
    ASSERT_NO_FATAL_FAILURE(reattach_session(gui, "window.location.href.startsWith('pyrrox-app:')"));
    // The page may still be loading: its answers are asked without an expectation.
    nlohmann::json shown;
    const bool back = wait_until(
        [&] {
            auto answer = session->execute(
                "return window.__beforeTheWebProcessEnded === undefined &&"
                " document.querySelector('.sidebar') !== null && document.querySelector('main h1') !== null &&"
                " document.querySelector('[data-scene=boot-loading], [data-scene=startup-loading],"
                " [data-scene=startup-recovery]') === null ? true : document.body ? document.body.innerText : null;");
            shown = answer ? *answer : nlohmann::json(answer.error());
            return shown == true;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(back) << "the page did not come back after its web process ended; last seen: " << shown.dump();
}

void ClientWindowTest::expect_header_fixed_while_content_scrolls() {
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

void ClientWindowTest::expect_tun_on_machine() {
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


std::optional<platform::ProcessIdentity> ClientWindowTest::running_host() {
    auto records = platform::sim::process_records();
    if (!records) return std::nullopt;
    for (const auto& record : *records) {
        auto arguments = record.value("arguments", json::array());
        if (arguments.empty() || arguments[0] != "--runtime-host" || record.contains("exitCode")) continue;
        // A host whose starter ended before it (the consented child of a
        // window without elevation) has no exit code in the journal.
        const platform::ProcessIdentity host{record.value("pid", 0u), record.value("creationTime", std::uint64_t{0})};
        if (platform::process_still_running(host)) return host;
    }
    return std::nullopt;
}

void ClientWindowTest::kill_host(const platform::ProcessIdentity& host) {
    auto pinned = PinnedProcess::pin(static_cast<int>(host.pid), [&](int) { return platform::process_still_running(host); });
    ASSERT_TRUE(pinned) << "the host " << host.pid << " is gone before its signal";
    pinned->signal(SIGKILL);
    ASSERT_TRUE(wait_until([&] { return !platform::process_still_running(host); }, std::chrono::seconds(10)));
}

}  // namespace pyrrox::testing::window_client
