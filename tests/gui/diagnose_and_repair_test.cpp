// A person whose connection misbehaves finds out why and puts things right in
// the real window, without help. The client starts as scripts/run's demo
// starts it: pyrrox-demo, built for the demo's loopback account service, the
// account's node Debian's v2ray on 127.0.0.1, the runtime host running the
// stand-in kernel on the kernel's fixed ports. The node listens on a loopback
// address of its own, and the diagnostics ask the demo's outside world
// (support/loopback_world.h) on the demo's fixed ports, as pyrrox-demo is
// built to, with no test switch: the direct probes reach it directly, every
// probe through the local proxy goes through the node, which leaves from
// 127.0.0.2. One
// long scenario of named steps, each a member below, in the order a person
// takes them: sign in, connect in proxy mode, unlock the diagnostics screen,
// run the one-click diagnostics while connected, disconnect and run it from
// Off, switch to TUN and run it connected in TUN mode, record a manual
// session with one validation test case there, disconnect and run the
// proxy-only self test (it refuses a machine in use), connect again and clear
// the cache from Settings, follow the client's relaunch by itself and its
// purge, then the diagnostic command line on the same machine; last, every
// file the scenario had the client write is swept for a secret. A failure
// names its step and keeps the window (or the display) as "<prefix>failed";
// the named points keep theirs on every run in <build>/test-screenshots/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "foundation/app_paths.h"
#include "gui/manual_session_on_disk.h"
#include "gui/window_scenario.h"
#include "kernel/kernel_harness.h"
#include "platform/known_folders.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/validation_cases.h"
#include "services/recording/manual_diagnostics/validation_target_labels.h"
#include "services/state/startup_recovery/data_dir.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/fake_public_services.h"
#include "support/flow_client.h"
#include "support/local_servers.h"
#include "support/loopback_world.h"
#include "support/processes.h"
#include "support/redaction_sweep.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

// A namespace of its own: a unity batch compiles it beside the first-use tests.
namespace pyrrox::testing::diagnose_and_repair {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace md = manual_diagnostics;
using window_client::events_of;
using window_client::logged_events;
using window_client::session_on_disk;

constexpr const char* kOrigin = "origin.test";
constexpr const char* kOriginPage = "the page a person fetches";
constexpr const char* kNodeName = "Demo node (local v2ray)";
// A loopback address no listener of the kernel shares.
constexpr const char* kNodeAddress = "127.0.2.7";
constexpr const char* kNotBuilt = "is not available in this build";
constexpr const char* kDeviceLogin = "/miniapi/passport/auth/deviceLogin";
constexpr const char* kNotice = "/miniapi/user/notice/details";

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class DiagnoseAndRepair : public WindowScenario {
protected:
    std::string screenshot_prefix() const override { return "diagnose-"; }

    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        origin = std::make_unique<LocalHttpServer>([](httplib::Server& server) {
            server.Get("/", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(kOriginPage, "text/plain");
            });
        });
        peer = start_world_node(peer_dir, kNodeAddress, {{kOrigin, "127.0.0.1"}});
        FakeAccountServiceOptions options = demo_service_options();
        services = std::make_unique<FakePublicServices>(loopback_world_services(options.port, *options.certificates));
        options.nodes = {node_on(*peer, kNodeName, "demo", kNodeAddress)};
        service = std::make_unique<FakeAccountService>(options);
        before = take_machine_picture();
        // The stand-in kernel's synthetic flow channel, as the runtime host hands it on.
        extra_environment.push_back({"PYRROX_KERNEL_FLOW_SOCKET", flow_socket()});
    }

    std::string flow_socket() const { return (flow_dir.path() / "flows.sock").string(); }

    void TearDown() override {
        if (HasFailure()) report_failure("\nthe account service was asked:" + requests_listed(*service));
        step("the machine settled once the client ended");
        // The relaunched copy is the test's to end.
        session.reset();
        driver.reset();
        end_every_copy(demo_executable());
        ShellProbeTest::TearDown();
        expect_machine_settled(before, demo_executable().string());
    }

    // The demo's client in its window, as scripts/run starts it: its service
    // and outside world compiled in.
    void start_as_the_demo_does() {
        step("start as the demo does");
        ASSERT_NO_FATAL_FAILURE(start_program(demo_executable().string()));
        auto switched = session->switch_to_window_where(kMainPageCondition);
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        // A newcomer continues as a visitor: the device signed in with the demo's service.
        EXPECT_TRUE(wait_until([] { return stored_session().value("authFrom", "") == "device"; }, std::chrono::seconds(30)))
            << stored_session().dump();
    }

    void sign_in() {
        step("sign in");
        ASSERT_NO_FATAL_FAILURE(open_sign_in());
        ASSERT_NO_FATAL_FAILURE(fill_sign_in(kDemoAccount));
        ASSERT_NO_FATAL_FAILURE(wait_signed_in(kDemoAccount.username, kNodeName));
        EXPECT_EQ(stored_session().value("authFrom", ""), "account") << stored_session().dump();
    }

    void connect_in_proxy_mode() {
        step("connect in proxy mode");
        press(".sidebar a[href='/setting']");
        press("[data-section=type] button", "Proxy");
        EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('Proxy') >= 0"));
        press(".sidebar a[href='/']");
        press(".node-chip", kNodeName);
        EXPECT_TRUE(shows(".current-node-name", kNodeName));
        wait_intent_reached("proxy");
        press(".connect-button");
        ASSERT_TRUE(shows(".status-phase", "Connected", std::chrono::seconds(90)));
        EXPECT_TRUE(shows(".status-labels dd", "Proxy"));
        EXPECT_EQ(fetch_via_http_forward(22109, kOrigin, origin->port(), "/").body, kOriginPage);
        EXPECT_TRUE(system_proxy::is_managed_proxy_active(system_proxy::read_system_proxy_settings().value()));
        ASSERT_NO_FATAL_FAILURE(shot("connected-proxy"));
    }

    void unlock_the_diagnostics_screen() {
        step("unlock the diagnostics screen");
        ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
        ASSERT_TRUE(wait_for("document.querySelector('[data-section=self-test]') !== null"));
        ASSERT_NO_FATAL_FAILURE(shot("diagnostics"));
    }

    // The report whole: every section built, nothing in either file left
    // unbuilt, and a summary other than "fail" on this healthy machine (when
    // it fails, the sections and checks that say so).
    void expect_report_built(const DiagnosticsRun& seen) {
        for (const auto& file : seen.new_files) {
            EXPECT_EQ(bytes_of(file).find(kNotBuilt), std::string::npos) << file;
        }
        std::string failing;
        for (const auto& section : seen.report.value("sections", json::array())) {
            if (section.value("status", "") != "fail") continue;
            failing += "\n  " + section.value("key", "");
            for (const auto& item : section.value("items", json::array())) {
                if (item.value("status", "") == "fail") {
                    failing += "\n    " + item.value("name", "") + ": " + item.value("message", "");
                }
            }
        }
        EXPECT_NE(seen.report.value("summaryStatus", ""), "fail") << "the sections that fail:" << failing;
    }

    // Connected, the run reuses the session and gives the machine back as it
    // was: nothing on it beyond what the connection itself holds.
    void run_one_click_while_connected(const std::string& mode, const std::string& type) {
        step(("the one-click diagnostics while connected in " + mode).c_str());
        const json connected = runtime_view();
        ASSERT_EQ(connected.value("runtimeStatus", ""), "connected") << connected.dump().substr(0, 1000);
        // What the connection itself holds on the machine: its kernel, ports,
        // proxy lease or routes, host and files.
        const std::vector<std::string> connection = residues_left(before, demo_executable().string());
        const DiagnosticsRun seen = run_full_diagnostics("one-click-" + mode);
        ASSERT_NO_FATAL_FAILURE(expect_steps_and_files(seen));
        expect_report_built(seen);
        const json input = one_click_input(seen);
        EXPECT_EQ(input["connectionAttemptResult"].value("status", ""), "reused-existing-session")
            << input["connectionAttemptResult"].dump();
        EXPECT_EQ(input["nodeSelectionInvariant"]["runtimeRestored"], true) << input["nodeSelectionInvariant"].dump();
        const json after = runtime_view();
        EXPECT_EQ(after.value("runtimeStatus", ""), "connected");
        EXPECT_EQ(after.value("proxyType", ""), type);
        EXPECT_EQ(after["connectionStartedAt"], connected["connectionStartedAt"]) << "the session was started again";
        std::vector<std::string> left;
        EXPECT_TRUE(wait_until([&] { return (left = residues_left(before, demo_executable().string())) == connection; },
                               std::chrono::seconds(60)))
            << "before the run:\n" << describe_residues(connection) << "after it:\n" << describe_residues(left);
        press(".sidebar a[href='/']");
        EXPECT_TRUE(shows(".status-phase", "Connected"));
    }

    // From Off, the run makes its temporary connection and undoes it.
    void run_one_click_from_off() {
        step("the one-click diagnostics from off");
        const json off = runtime_view();
        ASSERT_EQ(off.value("runtimeStatus", ""), "off") << off.dump().substr(0, 1000);
        bool tun_seen = false;
        const DiagnosticsRun seen = run_full_diagnostics("one-click-from-off", [&] { tun_seen = tun_seen || tun_on_machine(); });
        ASSERT_NO_FATAL_FAILURE(expect_steps_and_files(seen));
        expect_report_built(seen);
        EXPECT_TRUE(tun_seen) << "the run never made its temporary connection";
        const json input = one_click_input(seen);
        EXPECT_EQ(input["connectionAttemptResult"].value("status", ""), "connected") << input["connectionAttemptResult"].dump();
        EXPECT_EQ(input["nodeSelectionInvariant"]["runtimeRestored"], true) << input["nodeSelectionInvariant"].dump();
        EXPECT_TRUE(wait_until([&] { return runtime_view().value("runtimeStatus", "") == "off"; }, std::chrono::seconds(60)));
        EXPECT_FALSE(tun_on_machine());
        std::vector<std::string> left;
        EXPECT_TRUE(wait_until([&] { return (left = residues_left(before, demo_executable().string())).empty(); },
                               std::chrono::seconds(60)))
            << describe_residues(left);
        press(".sidebar a[href='/']");
        EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(30)));
    }

    void connect_in_tun_mode() {
        step("switch to TUN and connect");
        press(".sidebar a[href='/setting']");
        press("[data-section=type] button", "TUN");
        EXPECT_TRUE(wait_for("document.querySelector('[data-section=type] button[aria-pressed=true]').textContent.indexOf('TUN') >= 0"));
        press(".sidebar a[href='/']");
        wait_intent_reached("tun");
        press(".connect-button");
        ASSERT_TRUE(shows(".status-phase", "Connected", std::chrono::seconds(90)));
        EXPECT_TRUE(shows(".status-labels dd", "TUN"));
        EXPECT_TRUE(tun_on_machine());
    }

    // Connected in TUN: Start, one test case on the first label expecting the
    // selected proxy while a page is fetched and two programs' flows pass the
    // stand-in kernel, End test, Stop. The final reports land beside the
    // one-click runs' and nothing else of the session is left.
    void record_a_manual_session_with_a_test_case() {
        step("a manual session with one validation test case, connected in TUN");
        press(".sidebar a[href='/diagnostics']");
        const std::string report_id = start_manual_recording();
        ASSERT_FALSE(report_id.empty());

        const std::string label(md::validation_target_labels()[0]);
        ASSERT_NO_FATAL_FAILURE(choose("[data-field=case-target]", label));
        ASSERT_NO_FATAL_FAILURE(choose("[data-field=case-expected]", "selected-proxy"));
        press("[data-action=case-begin]");
        ASSERT_TRUE(wait_for("document.querySelector('[data-field=open-case]') !== null", std::chrono::seconds(30)))
            << "the screen shows: " << text_of("[data-section=manual]");
        json session_now = session_on_disk();
        const auto begun = events_of(session_now, std::string(md::store::kCaseBeginKey));
        ASSERT_EQ(begun.size(), 1u) << session_now.dump().substr(0, 3000);
        const std::string case_id = begun[0]["details"].value("caseId", "");
        EXPECT_EQ(begun[0]["details"].value("targetLabel", ""), label) << begun[0].dump();
        ASSERT_NO_FATAL_FAILURE(shot("manual-case-open"));

        EXPECT_EQ(fetch_via_http_forward(22109, kOrigin, origin->port(), "/").body, kOriginPage);
        FlowClient flows(flow_socket());
        const json browser = flows.open("tun-in", "tcp", "172.19.0.1:50011", "www." + label + ":443",
                                        "C:\\Program Files\\Browser\\browser.exe");
        EXPECT_EQ(browser.value("outbound", ""), "selected-proxy") << browser.dump();
        const json mail = flows.open("tun-in", "tcp", "172.19.0.1:50012", "mail.elsewhere.test:443",
                                     "C:\\Program Files\\Mail\\mail.exe");
        EXPECT_EQ(mail.value("outcome", ""), "route") << mail.dump();
        EXPECT_TRUE(wait_until([&] { return !events_of(session_on_disk(), std::string(md::store::kCaseSampleKey)).empty(); },
                               std::chrono::seconds(30)))
            << "no passive sample of the case";

        press("[data-action=case-end]");
        ASSERT_TRUE(wait_for("document.querySelector('[data-field=open-case]') === null", std::chrono::seconds(30)))
            << "the screen shows: " << text_of("[data-section=manual]");
        for (const json& flow : {browser, mail}) flows.request({{"op", "close"}, {"id", flow["id"]}});
        ASSERT_NO_FATAL_FAILURE(stop_manual_recording());

        const fs::path reports = md::report_folder().value();
        EXPECT_EQ(reports, diagnostics_report_folder());
        const fs::path log = reports / ("pyrrox-manual-diagnostics-" + report_id + ".jsonl");
        EXPECT_TRUE(fs::is_regular_file(reports / ("pyrrox-manual-diagnostics-" + report_id + ".txt")));
        EXPECT_TRUE(fs::is_regular_file(log));
        EXPECT_FALSE(fs::exists(reports / md::in_progress_report_name(report_id)));
        EXPECT_FALSE(fs::exists(reports / md::in_progress_event_log_name(report_id)));
        const auto copies = md::manual_diagnostic_session_paths();
        ASSERT_TRUE(copies) << copies.failure().message;
        for (const auto& copy : *copies) EXPECT_FALSE(fs::exists(copy)) << copy;
        const auto ended = logged_events(log, std::string(md::store::kCaseEndKey));
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0]["details"].value("caseId", ""), case_id) << ended[0].dump();
        EXPECT_EQ(ended[0]["details"]["result"].value("status", ""), "stable-window") << ended[0].dump();
        press(".sidebar a[href='/']");
        EXPECT_TRUE(shows(".status-phase", "Connected"));
    }

    // The self test refuses a machine whose connection runs.
    void disconnect() {
        step("disconnect");
        ASSERT_NO_FATAL_FAILURE(disconnect_until_settled(before, demo_executable().string()));
    }

    void run_the_proxy_only_self_test() {
        step("the proxy-only self test from the diagnostics screen");
        press(".sidebar a[href='/diagnostics']");
        press("[data-action=self-test]", "Run proxy-only self test");
        EXPECT_TRUE(shows("[data-section=self-test] [data-field=status]", "Status: Pass", std::chrono::seconds(180)))
            << "the screen shows: " << text_of("[data-section=self-test]");
        ASSERT_NO_FATAL_FAILURE(shot("self-test-passed"));

        const auto files = self_test_result_files(machine);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(text_of("[data-section=self-test] [data-field=result-path]"), "Result file: " + files[0].string());
        std::ifstream stream(files[0]);
        const json kept = json::parse(stream, nullptr, false);
        ASSERT_TRUE(kept.is_object()) << files[0];
        EXPECT_EQ(kept.value("status", ""), "pass") << kept.dump().substr(0, 2000);
        // No temporary kernel, configuration or port left.
        const json& process = kept["process"];
        EXPECT_EQ(process.value("stopped", false), true) << process.dump();
        const int pid = process.value("pid", 0);
        EXPECT_TRUE(pid > 0 && !fs::exists("/proc/" + std::to_string(pid))) << process.dump();
        for (const auto& [name, port] : process["loopbackPorts"].items()) {
            EXPECT_FALSE(port_accepts(port.get<std::uint16_t>())) << name << " port " << port << " still listens";
        }
        EXPECT_EQ(kept["observability"].value("configRemoved", false), true) << kept["observability"].dump();
        const fs::path kernel_data = startup_recovery::sing_box_data_dir().value();
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(kernel_data, error)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("proxy-only-selftest-")) << entry.path();
        }
        const auto left = residues_left(before, demo_executable().string());
        EXPECT_TRUE(left.empty()) << describe_residues(left);
    }

    // Planted beside the clear: the household's notes outside every folder
    // the clear gives up, and a symbolic link to them inside the local
    // application cache it retires with the web view's profile.
    void clear_the_cache() {
        step("clear the cache from Settings");
        const auto env = cache_clear::resolve_cache_clear_environment().value();
        const fs::path profile = env.local_app_data / cache_clear::kOriginalWebviewFolder;
        const fs::path app_cache = env.local_app_data / cache_clear::kAppCacheFolder;
        const fs::path notes = platform::known_folder_path(platform::KnownFolder::Documents).value() / "household-notes.txt";
        const fs::path link = app_cache / "notes-link.txt";
        ASSERT_TRUE(fs::is_directory(profile)) << "the window's web data is not in " << profile;
        write_file(notes, "the household's own notes");
        fs::create_directories(app_cache);
        fs::create_symlink(notes, link);
        const std::size_t device_logins = service->requests_to(kDeviceLogin).size();
        const std::size_t notices = service->requests_to(kNotice).size();

        press(".sidebar a[href='/setting']");
        const int old_pid = window_pid(demo_executable().string());
        ASSERT_GT(old_pid, 0);
        ASSERT_NO_FATAL_FAILURE(listen_for_cache_clear_progress());
        press("[data-action=clear-cache]");
        ASSERT_NO_FATAL_FAILURE(answer_cache_clear_question(/*also_program_routing=*/false));
        const json heard = follow_cache_clear_until_window_ends(old_pid);
        ASSERT_FALSE(HasFatalFailure());
        expect_cache_clear_phases_in_order(heard, {"clearingLogin"});

        step("the client relaunches by itself");
        const json successor = relaunched_client(old_pid);
        ASSERT_TRUE(successor.is_object());
        const int new_pid = successor["pid"].get<int>();
        EXPECT_EQ(successor["arguments"].dump().find("--test-"), std::string::npos) << successor.dump();
        EXPECT_TRUE(wait_until([&] { return machine_processes_running(machine, demo_executable()) == std::vector<int>{new_pid}; }))
            << "the old client did not end";
        EXPECT_TRUE(watch_relaunched_window(new_pid)) << "the relaunched client's window is not on the display";
        print_cache_clear_stages(heard, new_pid);

        step("it comes back signed out on a fresh profile");
        // Signed out: the relaunched copy signs the device in as a visitor again.
        EXPECT_TRUE(wait_until([&] { return service->requests_to(kDeviceLogin).size() > device_logins; },
                               std::chrono::seconds(60)))
            << "the relaunched client never reached the service";
        EXPECT_TRUE(wait_until([] { return stored_session().value("authFrom", "") == "device"; }, std::chrono::seconds(30)))
            << stored_session().dump();
        // Its interface shown: it asks for the service's notice.
        EXPECT_TRUE(wait_until([&] { return service->requests_to(kNotice).size() > notices; }, std::chrono::seconds(60)));
        // The relaunched client completed the operation in its start-up; the
        // visitor's session it committed afterwards leaves that record as it
        // ended.
        cache_clear::Store store = cache_clear::read_cache_clear_state(env).value().store;
        ASSERT_TRUE(store.operation) << store.serialize();
        const std::string operation_id = store.operation->id;
        EXPECT_EQ(store.operation->phase, cache_clear::CacheClearPhase::Completed) << store.serialize();
        EXPECT_EQ(store.operation->error_code, std::nullopt) << store.serialize();
        EXPECT_TRUE(store.operation->auth_cleared);
        EXPECT_TRUE(store.operation->restart_requested_at);
        EXPECT_FALSE(store.operation->worker_active);
        EXPECT_FALSE(store.operation->clear_program_routing);
        EXPECT_EQ(store.active_profile, std::optional<std::string>(operation_id));
        EXPECT_TRUE(fs::is_directory(env.local_app_data / cache_clear::kGenerationsFolder / operation_id));

        step("the retired profile purged, the planted file and the link untouched");
        const auto retired = [&](cache_clear::TargetKind kind) {
            return std::any_of(store.retired_targets.begin(), store.retired_targets.end(),
                               [&](const auto& target) { return target.target.kind == kind; });
        };
        // The purge's first round comes 2 s after the relaunched client is ready.
        EXPECT_TRUE(wait_until(
            [&] {
                store = cache_clear::read_cache_clear_state(env).value().store;
                return !retired(cache_clear::TargetKind::OriginalWebview) && store.last_purge &&
                       !store.last_purge->round_active;
            },
            std::chrono::seconds(60)))
            << store.serialize();
        EXPECT_FALSE(fs::exists(profile));
        EXPECT_EQ(bytes_of(notes), "the household's own notes");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), notes);
        // The relaunched window as a person finds it, seconds into its start.
        ASSERT_NO_FATAL_FAILURE(shot_settled_display("cache-clear-relaunched"));
    }

    // Each command the README names prints its one document (command,
    // status, message, data, in that order) and exits with its code; the
    // clean-up, which changes the machine, comes last.
    void run_the_diagnostic_command_line() {
        step("the diagnostic command line on the same machine");
        struct Row {
            const char* command;
            const char* status;
            int exit_code;
        };
        for (const Row& row : {Row{"runtime", "ok", 0}, Row{"base-dns", "ok", 0}, Row{"routes", "ok", 0},
                               // Off, so nothing at the local proxy: limited by it, never ok.
                               Row{"google", "limited", 0}, Row{"proxy-domains", "limited", 0},
                               Row{"proxy-selftest", "limited", 0},
                               Row{"system-proxy-regression", "error", 1}, Row{"release-silence", "ok", 0},
                               Row{"cleanup", "ok", 0}}) {
            SCOPED_TRACE(row.command);
            const auto result = run_process(pyrrox_executable(), {"--diagnostic-cli", row.command}, machine.environment());
            EXPECT_EQ(result.exit_code, row.exit_code) << result.err;
            ASSERT_TRUE(result.out.ends_with("}\n")) << result.out;
            const auto document = nlohmann::ordered_json::parse(result.out, nullptr, false);
            ASSERT_TRUE(document.is_object()) << result.out;
            std::vector<std::string> members;
            for (const auto& [name, value] : document.items()) members.push_back(name);
            EXPECT_EQ(members, (std::vector<std::string>{"command", "status", "message", "data"})) << result.out;
            EXPECT_EQ(document.value("command", ""), row.command);
            EXPECT_EQ(document.value("status", ""), row.status) << result.out.substr(0, 2000);
            const auto& data = document["data"];
            const std::string command = row.command;
            if (command == "runtime") {
                EXPECT_EQ(data["runtimeState"].value("runtimeStatus", ""), "off") << result.out.substr(0, 2000);
                EXPECT_TRUE(data["settings"].is_object());
                EXPECT_EQ(data["singBoxConfigPath"], data["xrayConfigPath"]);
            } else if (command == "routes") {
                EXPECT_EQ(data.value("runtimeUiPhase", ""), "off");
            } else if (command == "google" || command == "proxy-domains" || command == "proxy-selftest") {
                EXPECT_TRUE(data["localProxy"].is_object()) << result.out.substr(0, 2000);
                EXPECT_EQ(document["message"],
                          "the local proxy is not running (nothing listens on 127.0.0.1:22109); this command "
                          "probes the sites through the local proxy of a running connection, so connect first; "
                          "the proxy-only self test of the Diagnostics screen starts a proxy of its own");
                EXPECT_TRUE(data["localProxy"]["targets"].empty()) << result.out.substr(0, 2000);
            } else if (command == "system-proxy-regression") {
                EXPECT_EQ(document["message"],
                          "active system-proxy-regression is disabled; use the coordinated application diagnostics");
            } else if (command == "release-silence") {
                ASSERT_TRUE(data["artifactPath"].is_string()) << result.out;
                EXPECT_FALSE(fs::exists(data["artifactPath"].get<std::string>()));
            } else if (command == "cleanup") {
                EXPECT_TRUE(document["message"].is_null()) << result.out;
                EXPECT_EQ(data.value("success", false), true) << result.out;
            }
        }
    }

    // Every file the scenario had the client write under the simulated
    // machine: the reports in Downloads (the manual sessions' land beside the
    // one-click run's), the logs, both maintenance folders and program
    // routing's.
    void sweep_for_secrets() {
        step("no file the scenario wrote holds a secret");
        const fs::path roaming = app_paths::client_folder(app_paths::Root::Roaming).value();
        const fs::path local = app_paths::client_folder(app_paths::Root::Local).value();
        std::vector<fs::path> folders = {platform::known_folder_path(platform::KnownFolder::Downloads).value(),
                                         app_paths::log_folder().value(), roaming / "maintenance",
                                         local / "maintenance", roaming / "program-routing"};
        // The manual session's copies and its lock file lie in the client's
        // folder roots, beside the kernel's data: those files themselves.
        const auto copies = md::manual_diagnostic_session_paths();
        ASSERT_TRUE(copies) << copies.failure().message;
        folders.insert(folders.end(), copies->begin(), copies->end());
        folders.push_back(md::manual_diagnostics_lock_path().value());
        std::vector<ForbiddenText> texts = {
            {"a share link", "vless://", true},
            {"the node's UUID", V2rayPeer::kUuid, true},
            {"the device-signing constant", demo_service_options().device_signing_constant},
            {"the account's password", kDemoAccount.password},
            {"the node's address and port", std::string(kNodeAddress) + ":" + std::to_string(peer->port())},
            {"the node's address", kNodeAddress}};
        for (const auto& issued : service->sessions()) {
            texts.push_back({"the " + issued.kind + " session's token", issued.token});
            texts.push_back({"the " + issued.kind + " session's auth data", issued.auth_data});
            if (issued.device_token) texts.push_back({"the device token", *issued.device_token});
        }
        const SweepResult swept = sweep_files(folders, texts);
        // The three runs' reports, the manual session's two and the self test's result at least.
        EXPECT_GE(swept.files.size(), 9u);
        EXPECT_TRUE(swept.findings.empty()) << describe_findings(swept.findings);
    }

    TempDir peer_dir;
    TempDir flow_dir;
    std::unique_ptr<FakePublicServices> services;
    std::unique_ptr<LocalHttpServer> origin;
    std::unique_ptr<V2rayPeer> peer;
    std::unique_ptr<FakeAccountService> service;
    MachinePicture before;
};

TEST_F(DiagnoseAndRepair, APersonFindsOutWhyAndPutsThingsRight) {
    ASSERT_NO_FATAL_FAILURE(start_as_the_demo_does());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(connect_in_proxy_mode());
    ASSERT_NO_FATAL_FAILURE(unlock_the_diagnostics_screen());
    ASSERT_NO_FATAL_FAILURE(run_one_click_while_connected("proxy", "proxy"));
    ASSERT_NO_FATAL_FAILURE(disconnect());
    ASSERT_NO_FATAL_FAILURE(run_one_click_from_off());
    ASSERT_NO_FATAL_FAILURE(connect_in_tun_mode());
    ASSERT_NO_FATAL_FAILURE(run_one_click_while_connected("tun", "tun"));
    ASSERT_NO_FATAL_FAILURE(record_a_manual_session_with_a_test_case());
    ASSERT_NO_FATAL_FAILURE(disconnect());
    ASSERT_NO_FATAL_FAILURE(run_the_proxy_only_self_test());
    // Connected again: the clear quiets the network first, as a person's would.
    ASSERT_NO_FATAL_FAILURE(connect_in_proxy_mode());
    ASSERT_NO_FATAL_FAILURE(clear_the_cache());
    ASSERT_NO_FATAL_FAILURE(run_the_diagnostic_command_line());
    ASSERT_NO_FATAL_FAILURE(sweep_for_secrets());
}

}  // namespace
}  // namespace pyrrox::testing::diagnose_and_repair
