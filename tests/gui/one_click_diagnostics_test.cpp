// A person runs the one-click diagnostics from the real window, as a new
// user: `pyrrox` pointed by test switches at the loopback account service,
// signed in through the page, the About screen's version line tapped ten
// times, "Run full diagnostics" pressed once connected in proxy mode and once
// while Off. The account's node is Debian's v2ray on 127.0.2.7, a loopback
// address no listener of the kernel shares; the client's endpoint table
// points at the fakes of fake_public_services by ".test" names only v2ray
// resolves, so every probe that reaches them went through the kernel and the
// node (a loopback address would go direct and prove nothing). Each run's
// step list is watched as its events arrive, its report files are read back
// from the simulated Downloads, and every file there and each run's upload
// payload is swept for the secrets the client ever held. Every step leaves
// its screenshot in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "foundation/diagnostic_endpoints.h"
#include "platform/known_folders.h"
#include "platform/sim/network_state.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/fake_public_services.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/redaction_sweep.h"
#include "support/shell_probe_session.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

// Its own namespace: the gui folder's files compile as one unit.
namespace pyrrox::testing::one_click_window {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNodeAddress = "127.0.2.7";
constexpr const char* kNodeName = "Own-address VLESS";
constexpr const char* kDeviceSigning = "OneClickDeviceSigningConstantXyz";
const FakeAccount kAccount{"diagnoser", "diagnoser@example.test", "Diagnose-Pass-4417"};
const std::vector<std::string> kSteps = {"start",     "preflight",       "public-ip-before", "connect", "wait-connected",
                                         "runtime-after", "throughput", "public-ip-after", "traffic", "recovery",
                                         "final-snapshot", "report",    "done"};

// What one run left: the step states the page went through, the report's
// files and its document as the JSON Lines file keeps it (the command's
// answer, whole).
struct RunSeen {
    json transitions = json::array();  // "<step>=<state>" in the order the page showed them
    std::vector<fs::path> new_files;
    json report = json::object();
    std::int64_t waited_ms = 0;  // the press to "Diagnostics completed"
};

class OneClickDiagnostics : public ShellProbeTest {
protected:
    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        machine.set("preferredUiLanguages", json::array({"en-US"}));
        const V2rayHosts hosts{{std::string(FakePublicServices::kIpv4EchoHost), "127.0.0.1"},
                               {std::string(FakePublicServices::kIpv6EchoHost), "127.0.0.1"},
                               {std::string(FakePublicServices::kSpeedTestHost), "127.0.0.1"}};
        V2rayOptions own_address;
        own_address.listen = kNodeAddress;
        peer = std::make_unique<V2rayPeer>(peer_dir, own_address, nullptr, hosts);
        FakeAccountServiceOptions options;
        options.accounts = {kAccount};
        options.device_signing_constant = kDeviceSigning;
        options.nodes = {{kNodeName,
                          std::string("vless://") + V2rayPeer::kUuid + "@" + kNodeAddress + ":" +
                              std::to_string(peer->port()) + "?type=tcp&security=none#own-address",
                          {"free"}}};
        service = std::make_unique<FakeAccountService>(options);
        before = take_machine_picture();
    }

    void TearDown() override {
        if (HasFailure()) {
            ADD_FAILURE() << "the step that failed: " << current_step
                          << "\nthe screen shows: " << (session ? text_of("main") : "");
            if (session) shot("failed");
        }
        ShellProbeTest::TearDown();
        EXPECT_TRUE(wait_until([] { return !port_accepts(22108) && !port_accepts(22109) && !port_accepts(22110); },
                               std::chrono::seconds(60)));
        EXPECT_TRUE(wait_until(
            [] {
                auto owner = runtime_host_presence::probe_current_user_host_owner();
                return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
            },
            std::chrono::seconds(60)));
        // A client ended while connected withdraws what it set up on its way out.
        std::vector<std::string> left;
        EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(30)))
            << describe_residues(left);
    }

    // The client as a person starts it: the account service, and the echo
    // services, the speed-test download and the video entry by their ".test"
    // names with the fakes' root.
    void start_client() {
        std::vector<std::string> switches{"--test-setting", "service.endpoint=" + service->base_url(),
                                          "--test-setting", "service.root=" + service->ca_pem(),
                                          "--test-setting", std::string("device.signing_constant=") + kDeviceSigning};
        const DiagnosticEndpoints table = services.probe_endpoints(/*by_name=*/true);
        for (auto endpoint : {DiagnosticEndpoint::Ipv4EchoJson, DiagnosticEndpoint::Ipv4EchoIpPath,
                              DiagnosticEndpoint::Ipv4EchoText, DiagnosticEndpoint::Ipv6EchoJson,
                              DiagnosticEndpoint::Ipv6EchoText, DiagnosticEndpoint::SpeedTestDownload,
                              DiagnosticEndpoint::VideoConnectivity}) {
            switches.insert(switches.end(), {"--test-setting", std::string(kDiagnosticEndpointTestSettingPrefix) +
                                                                   std::string(diagnostic_endpoint_name(endpoint)) + "=" +
                                                                   table.url(endpoint)});
        }
        switches.insert(switches.end(), {"--test-setting", std::string(kDiagnosticRootTestSetting) + "=" + services.ca_pem()});
        ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable(), switches));
        auto switched = session->switch_to_window_where("window.location.href.startsWith('pyrrox-app:')");
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
    }

    std::vector<std::string> residues() {
        auto left = find_residues(before, {build_dir(), pyrrox_executable()});
        std::erase_if(left, [](const std::string& residue) { return residue.starts_with("runtime host marker: unverifiable("); });
        return left;
    }

    void step(const char* name) {
        current_step = name;
        std::cerr << "[ step ] " << name << "\n";
    }

    void shot(const std::string& name) {
        // Two frames painted first: WebDriver's picture is of what the view last painted.
        run_async("var done = arguments[arguments.length - 1];"
                  "requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(done, 300); }); });");
        auto picture = session->screenshot();
        ASSERT_TRUE(picture) << picture.error();
        fs::create_directories(screenshot_dir());
        std::ofstream(screenshot_dir() / ("one-click-" + name + ".png"), std::ios::binary) << *picture;
    }

    // The visible, enabled element `css` whose text holds `text`, clicked by
    // the element itself (the page's CSS zoom misleads WebDriver's pointer).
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

    std::string text_of(const std::string& css) {
        const json text = run("var e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;",
                              json::array({css}));
        return text.is_string() ? text.get<std::string>() : std::string("<none: ") + css + ">";
    }

    ::testing::AssertionResult shows(const std::string& css, const std::string& text,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::string now;
        if (wait_until([&] { return (now = text_of(css)) == text; }, limit)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << css << " reads \"" << now << "\", not \"" << text << "\"";
    }

    void close_home_notice() {
        if (wait_for("document.querySelector('[data-scene=home-notice]') !== null", std::chrono::seconds(5))) {
            press("[data-scene=home-notice] button");
            EXPECT_TRUE(wait_for("document.querySelector('[data-scene=home-notice]') === null"));
        }
    }

    // Started, past the start-up gate, signed in with the account's e-mail
    // and password, the node chosen.
    void start_and_sign_in() {
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null && "
                             "document.querySelector('[data-scene=boot-loading], [data-scene=startup-loading], "
                             "[data-scene=startup-recovery]') === null",
                             std::chrono::seconds(60)))
            << "the start-up gate did not pass to the home page: " << text_of("body");
        close_home_notice();
        press(".identity-chip");
        press(".identity-actions button");
        ASSERT_TRUE(wait_for("document.querySelector('input[name=\"identifier\"]') !== null")) << "no sign-in form";
        ASSERT_NO_FATAL_FAILURE(type_into("identifier", kAccount.email));
        ASSERT_NO_FATAL_FAILURE(type_into("password", kAccount.password));
        press(".policy input");
        press(".auth-form button[type=submit]");
        ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null", std::chrono::seconds(30)))
            << "the home page did not return after sign-in: " << text_of("main");
        EXPECT_TRUE(shows(".identity-name", kAccount.username));
        close_home_notice();
        press(".node-chip", kNodeName);
        EXPECT_TRUE(shows(".current-node-name", kNodeName));
        json view;
        ASSERT_TRUE(wait_until([&] { return (view = runtime_view())["activeNodeId"].is_string(); }, std::chrono::seconds(20)))
            << view.dump().substr(0, 1000);
    }

    void unlock_diagnostics() {
        press(".sidebar a[href='/about']");
        ASSERT_TRUE(wait_for("document.querySelector('[data-action=version-line]') !== null"));
        for (int tap = 0; tap < 10; ++tap) press("[data-action=version-line]");
        ASSERT_TRUE(wait_for("document.querySelector(\".sidebar a[href='/diagnostics']\") !== null"))
            << "the taps did not unlock diagnostics: " << text_of("[data-scene=notice]");
        ASSERT_NO_FATAL_FAILURE(shot("unlocked"));
    }

    json runtime_view() { return invoke("get_runtime_state").value("value", json::object()); }

    static bool tun_on_machine() {
        const auto network = platform::sim::read_network();
        if (!network) return false;  // read again on the next round
        for (const auto& adapter : (*network)["adapters"]) {
            if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) return true;
        }
        return false;
    }

    static fs::path report_folder() {
        return platform::known_folder_path(platform::KnownFolder::Downloads).value() / "Pyrrox-Diagnostics";
    }

    static std::set<fs::path> report_files() {
        std::set<fs::path> found;
        std::error_code error;
        if (!fs::is_directory(report_folder(), error)) return found;
        for (const auto& entry : fs::directory_iterator(report_folder())) found.insert(entry.path());
        return found;
    }

    // "Run full diagnostics" pressed on the Diagnostics screen; the step list
    // watched until "Diagnostics completed" shows, one screenshot while a step
    // runs beside finished ones and one at the end. `while_running` is asked
    // on every round of the wait.
    RunSeen run_from_the_screen(const std::string& name, const std::function<void()>& while_running = [] {}) {
        RunSeen seen;
        press(".sidebar a[href='/diagnostics']");
        EXPECT_TRUE(wait_for("document.querySelector('[data-section=full-run]') !== null"));
        const auto files_before = report_files();
        run(R"JS(
window.__stepStates = [];
var note = function () {
  document.querySelectorAll('[data-section=full-run] [data-step]').forEach(function (e) {
    var entry = e.dataset.step + '=' + e.dataset.state;
    var last = window.__stepStates.filter(function (s) { return s.split('=')[0] === e.dataset.step; }).pop();
    if (last !== entry) window.__stepStates.push(entry);
  });
};
if (window.__stepWatch) window.__stepWatch.disconnect();
window.__stepWatch = new MutationObserver(note);
window.__stepWatch.observe(document.body, { subtree: true, childList: true, attributes: true });)JS");
        const auto pressed = std::chrono::steady_clock::now();
        press("[data-section=full-run] button", "Run full diagnostics");
        bool running_kept = false;
        const bool completed = wait_until(
            [&] {
                while_running();
                if (!running_kept &&
                    run("return document.querySelector('[data-step][data-state=running]') !== null && "
                        "document.querySelector('[data-step][data-state=done]') !== null;") == true) {
                    shot(name + "-running");
                    running_kept = true;
                }
                return text_of("[data-section=full-run] .settings-status") == "Diagnostics completed" ||
                       run("return document.querySelector('[data-section=full-run] .settings-error') !== null;") == true;
            },
            std::chrono::seconds(300));
        seen.waited_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed).count();
        seen.transitions = run("window.__stepWatch.disconnect(); return window.__stepStates;");
        EXPECT_TRUE(completed && shows("[data-section=full-run] .settings-status", "Diagnostics completed", std::chrono::seconds(1)))
            << "the screen shows: " << text_of("[data-section=full-run]");
        EXPECT_TRUE(running_kept) << "no step was seen running beside a finished one: " << seen.transitions.dump();
        shot(name + "-completed");
        EXPECT_TRUE(wait_for("Array.prototype.some.call(document.querySelectorAll('[data-section=full-run] button'), "
                             "function (b) { return b.textContent.indexOf('Open report') >= 0; })"))
            << "no report to open: " << text_of("[data-section=full-run]");

        for (const auto& file : report_files()) {
            if (!files_before.contains(file)) seen.new_files.push_back(file);
        }
        for (const auto& file : seen.new_files) {
            if (file.extension() != ".jsonl") continue;
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) {
                const json parsed = json::parse(line, nullptr, false);
                if (parsed.is_object() && parsed.value("type", "") == "report") seen.report = parsed["report"];
            }
        }
        return seen;
    }

    // The page's steps: each one seen running or finished as the events came,
    // none left pending or running, none gone back to an earlier state, and
    // the run's two files.
    void expect_steps_and_files(const RunSeen& seen) {
        std::map<std::string, std::vector<std::string>> per_step;
        for (const auto& entry : seen.transitions) {
            const std::string text = entry.get<std::string>();
            per_step[text.substr(0, text.find('='))].push_back(text.substr(text.find('=') + 1));
        }
        int seen_running = 0;
        for (const auto& name : kSteps) {
            SCOPED_TRACE(name);
            const auto& states = per_step[name];
            ASSERT_FALSE(states.empty()) << seen.transitions.dump();
            EXPECT_NE(states.back(), "pending") << seen.transitions.dump();
            EXPECT_NE(states.back(), "running") << seen.transitions.dump();
            seen_running += std::count(states.begin(), states.end(), "running") > 0;
            // pending, running, then a finished state: never back.
            const auto rank = [](const std::string& state) { return state == "pending" ? 0 : state == "running" ? 1 : 2; };
            for (std::size_t i = 1; i < states.size(); ++i) EXPECT_LE(rank(states[i - 1]), rank(states[i])) << seen.transitions.dump();
        }
        EXPECT_GE(seen_running, 3) << "the list did not follow the events: " << seen.transitions.dump();
        EXPECT_EQ(per_step["done"].back(), "done") << seen.transitions.dump();
        int text_files = 0, line_files = 0;
        for (const auto& file : seen.new_files) {
            text_files += file.extension() == ".txt";
            line_files += file.extension() == ".jsonl";
        }
        EXPECT_EQ(text_files, 1) << report_folder();
        EXPECT_EQ(line_files, 1) << report_folder();
        ASSERT_TRUE(seen.report.is_object() && seen.report.contains("uploadReadyPayload")) << seen.report.dump().substr(0, 2000);
        EXPECT_TRUE(fs::exists(seen.report.value("reportPath", std::string()))) << seen.report.value("reportPath", "");
    }

    // The run's input as the upload payload carries it.
    static json input_of(const RunSeen& seen) {
        return seen.report.value("uploadReadyPayload", json::object()).value("input", json::object());
    }

    // The run's phases as its timeline and records give them, and the person's wait,
    // for bench/one_click_diagnostics.sh; figures only, nothing asserted.
    static void print_run_figures(const std::string& name, const RunSeen& seen) {
        const json input = input_of(seen);
        const auto figure = [&](const std::string& what, const json& value) {
            if (value.is_number()) std::cerr << "[ figure ] " << name << " " << what << ": " << value.get<std::int64_t>() << " ms\n";
        };
        const json timeline = input.value("diagnosticTimeline", json::object());
        for (const char* key : {"preConnectionDiagnosticsMs", "connectCommandMs", "waitForConnectedMs", "systemTakeoverWaitMs",
                                "totalUntilAfterSnapshotMs", "disconnectCommandMs", "waitForOffMs", "recoveryMs", "collectorMs",
                                "collectionElapsedMs", "wallElapsedMs", "collectionBudgetMs", "recoveryBudgetMs"}) {
            figure(key, timeline.value(key, json()));
        }
        for (const char* record : {"throughputProbe", "mediaAbTest", "systemSnapshotAfter", "systemSnapshotFinal",
                                   "securityPosture", "systemTakeoverWait"}) {
            const json& value = input.value(record, json::object());
            if (value.is_object()) figure(std::string(record) + " elapsedMs", value.value("elapsedMs", json()));
        }
        figure("press to completed", seen.waited_ms);
    }

    // The person's own connect or disconnect: the press to the status shown.
    void press_connect_and_time(const std::string& what, const std::string& status) {
        const auto start = std::chrono::steady_clock::now();
        press(".connect-button");
        EXPECT_TRUE(shows(".status-phase", status, std::chrono::seconds(90)));
        std::cerr << "[ figure ] user " << what << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
                  << " ms\n";
    }

    // Every secret the client held in this test.
    std::vector<ForbiddenText> forbidden() const {
        std::vector<ForbiddenText> texts = {{"a share link", "vless://", true},
                                            {"the node's UUID", V2rayPeer::kUuid, true},
                                            {"the device-signing constant", kDeviceSigning},
                                            {"the account's password", kAccount.password},
                                            {"the node's address", kNodeAddress}};
        for (const auto& issued : service->sessions()) {
            texts.push_back({"the " + issued.kind + " session's token", issued.token});
            texts.push_back({"the " + issued.kind + " session's auth data", issued.auth_data});
            if (issued.device_token) texts.push_back({"the device token", *issued.device_token});
        }
        return texts;
    }

    const char* current_step = "start";
    TempDir peer_dir;
    FakePublicServices services;
    std::unique_ptr<V2rayPeer> peer;
    std::unique_ptr<FakeAccountService> service;
    MachinePicture before;
};

TEST_F(OneClickDiagnostics, ConnectedItKeepsTheSessionFromOffItConnectsForTheRunAndGivesItBackAndNoReportHoldsASecret) {
    step("start-up, sign in and choose the node");
    ASSERT_NO_FATAL_FAILURE(start_and_sign_in());
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());

    step("connect in proxy mode");
    press(".sidebar a[href='/setting']");
    press("[data-section=type] button", "Proxy");
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('Proxy') >= 0"));
    press(".sidebar a[href='/']");
    EXPECT_TRUE(wait_until([&] { return runtime_view().value("proxyType", "") == "proxy"; }));
    press_connect_and_time("proxy connect", "Connected");
    const json connected = runtime_view();
    ASSERT_EQ(connected.value("runtimeStatus", ""), "connected") << connected.dump().substr(0, 1000);
    ASSERT_TRUE(connected["connectionStartedAt"].is_string()) << connected.dump().substr(0, 1000);
    const int speed_downloads = services.requests(PublicService::SpeedTestDownload);

    step("run while connected in proxy mode");
    const RunSeen proxy_run = run_from_the_screen("connected");
    ASSERT_NO_FATAL_FAILURE(expect_steps_and_files(proxy_run));
    print_run_figures("connected run", proxy_run);
    const json proxy_input = input_of(proxy_run);
    EXPECT_EQ(proxy_input["connectionAttemptResult"].value("status", ""), "reused-existing-session")
        << proxy_input["connectionAttemptResult"].dump();
    EXPECT_EQ(proxy_input["nodeSelectionInvariant"]["runtimeRestored"], true) << proxy_input["nodeSelectionInvariant"].dump();
    // The probes reached the fakes by name, so through the kernel and the node.
    EXPECT_GT(services.requests(PublicService::SpeedTestDownload), speed_downloads);
    EXPECT_GT(services.requests(PublicService::VideoCheck), 0);
    const json after = runtime_view();
    EXPECT_EQ(after.value("runtimeStatus", ""), "connected");
    EXPECT_EQ(after["intentRevision"], connected["intentRevision"]);
    EXPECT_EQ(after["connectionStartedAt"], connected["connectionStartedAt"]) << "the session was started again";
    press(".sidebar a[href='/']");
    EXPECT_TRUE(shows(".status-phase", "Connected"));

    step("disconnect");
    press_connect_and_time("proxy disconnect", "Not connected");
    std::vector<std::string> left;
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);
    EXPECT_FALSE(tun_on_machine());
    json off;
    ASSERT_TRUE(wait_until([&] { return (off = runtime_view()).value("runtimeStatus", "") == "off"; }, std::chrono::seconds(30)));

    step("run from Off: a temporary TUN connection, given back");
    bool tun_seen = false;
    const RunSeen off_run = run_from_the_screen("from-off", [&] { tun_seen = tun_seen || tun_on_machine(); });
    ASSERT_NO_FATAL_FAILURE(expect_steps_and_files(off_run));
    print_run_figures("off run", off_run);
    EXPECT_TRUE(tun_seen) << "the run never showed the TUN adapter on the machine";
    const json off_input = input_of(off_run);
    EXPECT_EQ(off_input["connectionAttemptResult"].value("status", ""), "connected") << off_input["connectionAttemptResult"].dump();
    EXPECT_EQ(off_input["nodeSelectionInvariant"]["runtimeRestored"], true) << off_input["nodeSelectionInvariant"].dump();
    // The run's one kernel launch, its log capture attached.
    const json& logs = off_input["singBoxDiagnosticLogs"];
    int attached = 0;
    for (const auto& launch : logs.value("launches", json::array())) attached += launch.value("attached", false);
    EXPECT_EQ(attached, 1) << logs.dump().substr(0, 2000);
    EXPECT_TRUE(wait_until([&] { return runtime_view().value("runtimeStatus", "") == "off"; }, std::chrono::seconds(60)));
    // Staged at R + 1, given back at R + 2.
    EXPECT_EQ(runtime_view()["intentRevision"], off["intentRevision"].get<std::uint64_t>() + 2);
    EXPECT_FALSE(tun_on_machine());
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);
    press(".sidebar a[href='/']");
    EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(shot("from-off-home"));

    step("the person's own TUN connect and disconnect after the runs");
    press(".sidebar a[href='/setting']");
    press("[data-section=type] button", "TUN");
    EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('TUN') >= 0"));
    press(".sidebar a[href='/']");
    EXPECT_TRUE(wait_until([&] { return runtime_view().value("proxyType", "") == "tun"; }));
    press_connect_and_time("TUN connect", "Connected");
    EXPECT_TRUE(tun_on_machine());
    press_connect_and_time("TUN disconnect", "Not connected");
    EXPECT_TRUE(wait_until([&] { return (left = residues()).empty(); }, std::chrono::seconds(60))) << describe_residues(left);

    step("no report file and no upload payload holds a secret");
    const auto texts = forbidden();
    const SweepResult swept = sweep_files({platform::known_folder_path(platform::KnownFolder::Downloads).value()}, texts);
    EXPECT_GE(swept.files.size(), 4u);
    std::vector<SweepFinding> findings = swept.findings;
    int number = 0;
    for (const RunSeen* seen : {&proxy_run, &off_run}) {
        const auto found = sweep_json("answer " + std::to_string(++number) + " uploadReadyPayload",
                                      seen->report.value("uploadReadyPayload", json::object()), texts);
        findings.insert(findings.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(findings.empty()) << describe_findings(findings);
}

}  // namespace
}  // namespace pyrrox::testing::one_click_window
