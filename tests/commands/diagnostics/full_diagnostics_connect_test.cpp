// A one-click run against the real components: the dispatcher in the probe
// program (the runtime host's parent, as the GUI is), the built runtime host,
// the stand-in kernel and Debian's v2ray on 127.0.0.1, on a temporary
// machine. From Off with a node selected the run connects for its length,
// waits until connected (the machine showing the TUN adapter meanwhile),
// measures and collects through it, gives the intent back and waits for Off
// in its recovery, leaving nothing behind; connected before the run, it keeps
// the session and needs no recovery.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/runtime/probe_runtime_teardown.h"
#include "commands/runtime/runtime_command_fixture.h"
#include "foundation/log_files.h"
#include "platform/sim/network_state.h"
#include "platform/sim/process_journal.h"
#include "services/common/settings/settings_store.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/state/sealed_store/sealed_record.h"
#include "platform/sim/faults.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"

namespace pyrrox::commands::diagnostics {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace state_files = commands::runtime::testing_support;


class FullDiagnosticsConnect : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("PYRROX_DEBUG_DIAGNOSTIC_PROXY_ONLY");
        system_proxy::proxy_values::set_user_values();
        peer = std::make_unique<pyrrox::testing::V2rayPeer>(dir, pyrrox::testing::V2rayOptions{});
        node.id = "diagnostic-node";
        node.name = "Loopback node";
        node.url = std::string("vless://") + pyrrox::testing::V2rayPeer::kUuid + "@127.0.0.1:" +
                   std::to_string(peer->port()) + "?type=tcp&security=none#diagnostic";
        node.server_host = "127.0.0.1";
        node.valid = true;
        before = pyrrox::testing::take_machine_picture();
        // The node selected while Off, as an earlier session left it, with
        // the settings in proxy (what a press connects with).
        ASSERT_TRUE(sealed_store::persist_active_node_context(node));
        const auto settings = save_connection_type(runtime_state::ProxyType::Proxy);
        ASSERT_TRUE(settings) << settings.error();
        state_files::change_state_files([&](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.active_node_id = node.id;
            intent.proxy_type = runtime_state::ProxyType::Proxy;
            intent.proxy_mode = runtime_state::ProxyMode::Global;
            intent.settings_revision = settings->revision;
        });
        baseline = state_files::intent_on_disk();
    }

    static Result<settings::SettingsSnapshot> save_connection_type(runtime_state::ProxyType type) {
        settings::SettingsPatch patch;
        patch.proxy_type = type;
        auto loaded = settings::load_app_settings();
        if (!loaded) return loaded.failure();
        return settings::save_settings_snapshot(loaded->revision, patch);
    }

    void TearDown() override {
        if (probe) {
            probe->write_line("exit");
            probe->finish();
        }
        // Nothing this test started outlives it, whatever failed.
        state_files::end_started_hosts_and_kernels();
    }

    static fs::path build() { return pyrrox::testing::build_dir(); }

    // The node on an address of its own, as a real node's is: the report
    // takes the node's address out, never the client's own local proxy (its
    // 127.0.0.1 stays in the port-taken sentence).
    void put_node_on_its_own_address() {
        pyrrox::testing::V2rayOptions own_address;
        own_address.listen = "127.0.0.2";
        peer = std::make_unique<pyrrox::testing::V2rayPeer>(dir, own_address);
        node.url = std::string("vless://") + pyrrox::testing::V2rayPeer::kUuid + "@127.0.0.2:" +
                   std::to_string(peer->port()) + "?type=tcp&security=none#diagnostic";
        node.server_host = "127.0.0.2";
        ASSERT_TRUE(sealed_store::persist_active_node_context(node));
    }

    void start_probe(pyrrox::testing::Environment extra = {}) {
        auto env = machine.elevated_environment();
        env.insert(env.end(), extra.begin(), extra.end());
        probe = std::make_unique<pyrrox::testing::PipedProcess>((build() / "runtime_commands_probe").string(),
                                                                std::vector<std::string>{}, env);
    }
    std::string command(const std::string& name, const json& payload = json::object()) {
        probe->write_line(name + " " + payload.dump());
        return probe->read_line();
    }
    json state() {
        const std::string answer = command("get_runtime_state");
        EXPECT_TRUE(answer.starts_with("ok ")) << answer;
        return answer.starts_with("ok ") ? json::parse(answer.substr(3)) : json::object();
    }
    std::vector<std::string> steps() {
        probe->write_line("events diagnostic-progress");
        std::vector<std::string> out;
        for (const auto& payload : json::parse(probe->read_line())) {
            const json event = json::parse(payload.get<std::string>());
            std::string line = event["step"].get<std::string>() + "/" + event["status"].get<std::string>();
            // The throughput step's end says what became of the probe.
            if (event["step"] == "throughput" && event["status"] != "running" && event["message"].is_string()) {
                line += " " + event["message"].get<std::string>();
            }
            out.push_back(line);
        }
        return out;
    }
    // Whether the runtime host's attempt trace shows the connection it was
    // asked for at the staged revision R + 1 with `type`, its kernel
    // configuration with a TUN inbound exactly when `type` is "tun".
    bool host_connected_staged_as(const std::string& type) {
        std::ifstream in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "runtime-attempt-trace.jsonl");
        bool requested = false;
        bool configured = false;
        for (std::string line; std::getline(in, line);) {
            const json event = json::parse(line)["event"];
            const json& details = event["details"];
            if (event["message"] == "connect requested" && details["intentRevision"] == baseline.revision + 1) {
                requested = details["proxyType"] == type;
            }
            if (requested && event["message"] == "saved sing-box config") {
                configured = details["hasTunInbound"] == (type == "tun");
            }
        }
        return requested && configured;
    }
    std::string run() {
        return command("run_full_diagnostics", json{{"options", {{"timeoutSeconds", 180}, {"mediaAbTest", false}}}});
    }
    // The run's report as answered: written under Downloads, the runtime
    // found as it was left by the invariant, the connect step's record.
    json expect_report(const std::string& answer, const char* connection_status) {
        EXPECT_TRUE(answer.starts_with("ok ")) << answer.substr(0, 2000);
        if (!answer.starts_with("ok ")) return json::object();
        const json report = json::parse(answer.substr(3));
        const std::string path = report.value("reportPath", "");
        EXPECT_NE(path, "");
        EXPECT_TRUE(fs::exists(path)) << path;
        const json& input = report["uploadReadyPayload"]["input"];
        EXPECT_EQ(input["connectionAttemptResult"]["status"], connection_status) << input.dump().substr(0, 2000);
        EXPECT_EQ(input["nodeSelectionInvariant"]["runtimeRestored"], true)
            << input["nodeSelectionInvariant"].dump();
        return report;
    }

    // The lines of the kernel's captured logs that hold `text`.
    static std::vector<std::string> kernel_log_lines_with(const std::string& text) {
        std::vector<std::string> found;
        const auto folder = log_files::log_directory();
        EXPECT_TRUE(folder) << folder.error();
        if (!folder || !fs::is_directory(*folder)) return found;
        for (const auto& entry : fs::directory_iterator(*folder)) {
            if (entry.path().extension() != ".log") continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                if (line.find(text) != std::string::npos) found.push_back(entry.path().filename().string() + ": " + line);
            }
        }
        return found;
    }
    // The run's own verdict on the kernel's log: no known failure pattern on a
    // healthy node.
    static void expect_kernel_log_clean(const json& report) {
        EXPECT_EQ(kernel_log_lines_with("connection refused"), std::vector<std::string>{});
        bool checked = false;
        for (const auto& section : report["sections"]) {
            for (const auto& item : section["items"]) {
                if (item["name"] != "kernel-log-patterns") continue;
                checked = true;
                EXPECT_NE(item["status"], "warn") << item.dump();
            }
        }
        EXPECT_TRUE(checked) << "the report has no kernel-log-patterns check";
    }

    // Whether the simulated machine shows the client's TUN adapter now.
    static bool tun_on_machine() {
        const auto network = platform::sim::read_network();
        if (!network) return false;  // read again on the next round
        for (const auto& adapter : (*network)["adapters"]) {
            if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) return true;
        }
        return false;
    }
    // The run's answer; `tun_seen` tells whether the machine showed the TUN
    // adapter at some moment while the run went on.
    std::string run_watching_the_machine(bool& tun_seen) {
        std::atomic<bool> finished{false};
        std::atomic<bool> seen{false};
        std::thread watcher([&] {
            pyrrox::testing::wait_until(
                [&] {
                    if (tun_on_machine()) seen = true;
                    return finished.load();
                },
                240s);
        });
        const std::string answer = run();
        finished = true;
        watcher.join();
        tun_seen = seen;
        return answer;
    }

    // The intent given back: the baseline's fields at R + 2.
    void expect_given_back() {
        const auto intent = state_files::intent_on_disk();
        EXPECT_EQ(intent.revision, baseline.revision + 2);
        EXPECT_FALSE(intent.desired_running);
        EXPECT_EQ(intent.active_node_id, baseline.active_node_id);
        EXPECT_EQ(intent.proxy_type, baseline.proxy_type);
        EXPECT_EQ(intent.proxy_mode, baseline.proxy_mode);
        EXPECT_EQ(intent.settings_revision, baseline.settings_revision);
        EXPECT_EQ(state()["runtimeStatus"], "off");
    }

    void expect_nothing_left() {
        probe->write_line("exit");
        EXPECT_EQ(probe->finish(), 0);
        probe.reset();
        state_files::expect_host_gone_without_residue(before);
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::TempDir dir;
    std::unique_ptr<pyrrox::testing::V2rayPeer> peer;
    runtime_state::ProxyNode node;
    runtime_state::RuntimeIntentV2 baseline;
    pyrrox::testing::MachinePicture before;
    std::unique_ptr<pyrrox::testing::PipedProcess> probe;
};

// After the connect phase: the runtime-after step, the probes, the
// after-connect collection announced.
// A default build has no speed-test endpoint: the connected run's throughput
// step says so, never that the runtime was not connected.
const std::vector<std::string> kCollected = {"runtime-after/running", "throughput/running",
                                             "throughput/warn speed-test download endpoint is not available in this build",
                                             "public-ip-after/running", "traffic/running", "public-ip-after/warn"};
const std::vector<std::string> kReported = {"final-snapshot/running", "report/running", "report/done", "done/done"};

std::vector<std::string> then(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const std::vector<std::string> kConnectedThenGivenBack =
    then(then({"start/running", "preflight/running", "public-ip-before/running", "connect/running",
               "wait-connected/running", "wait-connected/done"},
              kCollected),
         then({"recovery/running", "recovery/done"}, kReported));

TEST_F(FullDiagnosticsConnect, FromOffTheRunConnectsThroughTunThenReturnsTheMachineToOff) {
    start_probe();
    EXPECT_EQ(state()["runtimeStatus"], "off");
    EXPECT_FALSE(tun_on_machine());
    bool tun_seen = false;
    const json report = expect_report(run_watching_the_machine(tun_seen), "connected");
    EXPECT_TRUE(tun_seen) << "the machine never showed the TUN adapter while the run was connected";
    EXPECT_EQ(report["uploadReadyPayload"]["input"]["recoveryResult"]["status"], "restored");
    expect_kernel_log_clean(report);
    EXPECT_EQ(steps(), kConnectedThenGivenBack);
    // A default build has no connectivity site: each reads as left out by the
    // build, never as an unreachable site or a failed check.
    int sites = 0;
    for (const auto& section : report["sections"]) {
        if (section["key"] != "connectivity") continue;
        EXPECT_EQ(section["status"], "limited") << section.dump();
        for (const auto& item : section["items"]) {
            ++sites;
            EXPECT_EQ(item["status"], "limited") << item.dump();
            EXPECT_EQ(item["message"], "connectivity site URL is not available in this build") << item.dump();
        }
    }
    EXPECT_EQ(sites, 4);
    std::ifstream report_file(report["reportPath"].get<std::string>(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("Probe target is not reachable"), std::string::npos);
    EXPECT_EQ(text.find("reachability probe failed"), std::string::npos);
    expect_given_back();
    EXPECT_FALSE(tun_on_machine());
    EXPECT_TRUE(host_connected_staged_as("tun"));
    expect_nothing_left();
}

// Another program on the local proxy's port (a second proxy client answering
// 502 to everything) through a whole run from Off: the connect is refused
// before the kernel starts, the report names the program in the connect's
// own sentence, every probe through the local proxy is recorded as not run
// for that reason, nothing is sent through the other program, and the
// intent is given back.
TEST_F(FullDiagnosticsConnect, AnotherProgramOnTheLocalProxysPortIsNamedAndNothingGoesThroughIt) {
    ASSERT_NO_FATAL_FAILURE(put_node_on_its_own_address());

    const std::string requests = (dir.path() / "requests.txt").string();
    pyrrox::testing::PipedProcess holder(pyrrox::testing::helper_executable("port_holder"),
                                         std::vector<std::string>{"22109", "502", requests}, machine.environment());
    const std::string ready = holder.read_line();
    ASSERT_TRUE(ready.starts_with("listening ")) << ready;
    const std::string sentence = "127.0.0.1:22109 is used by another program: port_holder (process " +
                                 ready.substr(10) + "). Close it, or quit the other proxy client, and connect again.";
    start_probe();
    const json report = expect_report(run(), "failed");
    ASSERT_TRUE(report.contains("uploadReadyPayload")) << report.dump().substr(0, 2000);
    const json& input = report["uploadReadyPayload"]["input"];
    // The connect and the exit probe through the local proxy name the program.
    EXPECT_EQ(input["connectionAttemptResult"]["error"], sentence) << input["connectionAttemptResult"].dump();
    EXPECT_EQ(input["publicIpAfterLocalProxy"]["status"], "limited") << input["publicIpAfterLocalProxy"].dump();
    EXPECT_EQ(input["publicIpAfterLocalProxy"]["reason"], sentence) << input["publicIpAfterLocalProxy"].dump();
    EXPECT_EQ(input["proxyDiagnosticsAfter"]["explicitSystemProxy"]["localProxyReady"], false)
        << input["proxyDiagnosticsAfter"].dump().substr(0, 2000);
    // Nothing through the local proxy passes: its public IP check and every
    // connectivity site read as not run.
    int local_proxy_checks = 0;
    for (const auto& section : report["sections"]) {
        for (const auto& item : section["items"]) {
            if (item["name"] == "public-ip-via-local-proxy" || section["key"] == "connectivity") {
                ++local_proxy_checks;
                EXPECT_NE(item["status"], "pass") << section["key"] << " " << item.dump().substr(0, 1000);
                EXPECT_NE(item["status"], "fail") << section["key"] << " " << item.dump().substr(0, 1000);
            }
        }
    }
    EXPECT_GE(local_proxy_checks, 2) << "the public IP check through the local proxy or the connectivity section is missing";
    std::ifstream report_file(report.value("reportPath", ""), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(sentence), std::string::npos) << "the report does not name the program";
    // The report's head names the port and the program in a check line of
    // its own, the first after the self check; the checks that need a running
    // kernel read as not made, with that cause, and none of them fails or
    // warns on the kernel's absence.
    const std::string lead = "\n- kernel-local-port-owner: Fail - " + sentence + "\n";
    const auto lead_at = text.find(lead);
    EXPECT_NE(lead_at, std::string::npos) << text.substr(0, 4000);
    EXPECT_LT(lead_at, text.find("\n[environment]")) << "the line naming the program is not at the report's head";
    EXPECT_NE(text.find("\n- connection-timing: Skipped - Not made, the kernel never started: " + sentence + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n- node-connect-cleanup-order: Skipped - Not made, the kernel never started: " + sentence + "\n"),
              std::string::npos);
    ASSERT_EQ(report["sections"][1]["key"], "run-stop") << report["sections"][1].dump().substr(0, 1000);
    for (const auto& section : report["sections"]) {
        const std::string key = section.value("key", "");
        if (key != "kernel-config" && key != "dns-path" && key != "node-connect-dns-diagnostics" &&
            key != "rule-verification") {
            continue;
        }
        for (const auto& item : section["items"]) {
            EXPECT_TRUE(item["status"] == "skipped" || item["status"] == "pass") << key << " " << item.dump().substr(0, 1000);
        }
    }
    EXPECT_EQ(text.find("[REDACTED-IP] is used by another program"), std::string::npos);

    std::ifstream logged(requests);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(logged), {}), "") << "something was sent through the other program";
    EXPECT_EQ(holder.finish(), 0);
    expect_given_back();
    expect_nothing_left();
}

// What the machine shows of the client's TUN after a run: its adapters and
// the routes that are not the machine's own.
std::vector<std::string> own_tun_left(const pyrrox::testing::MachinePicture& before) {
    std::vector<std::string> left;
    const auto network = platform::sim::read_network();
    EXPECT_TRUE(network) << network.error();
    if (!network) return left;
    for (const auto& adapter : (*network)["adapters"]) {
        if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) {
            left.push_back("adapter " + adapter.dump());
        }
    }
    for (const auto& route : (*network)["routes"]) {
        bool known = false;
        for (const auto& was : before.routes) known = known || was == route;
        if (!known) left.push_back("route " + route.dump());
    }
    return left;
}

// With adapters that outlive their owner, as an older Wintun driver leaves
// them, the run still gives the machine back as it found it.
TEST_F(FullDiagnosticsConnect, WithPersistentAdaptersTheRunLeavesNoAdapterAndNoRoute) {
    pyrrox::testing::edit_network([](json& network) { network["tunAdapterLifetime"] = "persistent"; });
    start_probe();
    bool tun_seen = false;
    const json report = expect_report(run_watching_the_machine(tun_seen), "connected");
    EXPECT_TRUE(tun_seen);
    EXPECT_EQ(own_tun_left(before), std::vector<std::string>{});
    for (const auto& section : report["sections"]) {
        for (const auto& item : section["items"]) {
            if (item["name"] == "runtime-residue") {
                EXPECT_NE(item["status"], "fail") << item.dump();
            }
        }
    }
    expect_given_back();
    expect_nothing_left();
    EXPECT_EQ(own_tun_left(before), std::vector<std::string>{});
}

// The window's process killed while the run holds its temporary TUN
// connection: the host, which watches its parent, withdraws the intent and
// stops the kernel, and no adapter or route of it stays either.
TEST_F(FullDiagnosticsConnect, WithPersistentAdaptersAKilledWindowProcessLeavesNoAdapterEither) {
    pyrrox::testing::edit_network([](json& network) { network["tunAdapterLifetime"] = "persistent"; });
    start_probe();
    std::thread runner([&] { (void)run(); });  // its answer never comes: the window is gone
    const bool connected = pyrrox::testing::wait_until(tun_on_machine, 120s);
    int window = 0;
    if (auto records = platform::sim::process_records()) {
        for (const auto& record : *records) {
            const auto arguments = record.value("arguments", json::array());
            if (!arguments.empty() && arguments[0] == "--runtime-host" && !record.contains("exitCode")) {
                window = record.value("parent", 0);
            }
        }
    }
    if (window > 0) ::kill(window, SIGKILL);
    runner.join();
    probe->finish();
    probe.reset();
    ASSERT_TRUE(connected) << "the run never showed its TUN adapter";
    ASSERT_GT(window, 0) << "no runtime host found";
    EXPECT_TRUE(pyrrox::testing::wait_until(
        [] {
            auto owner = runtime_host_presence::probe_current_user_host_owner();
            return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
        },
        90s))
        << "the host did not end after its window";
    EXPECT_EQ(own_tun_left(before), std::vector<std::string>{});
}

TEST_F(FullDiagnosticsConnect, WithTheProxyOnlyVariableEmptyTheRunConnectsThroughTheLocalProxy) {
    start_probe({{"PYRROX_DEBUG_DIAGNOSTIC_PROXY_ONLY", ""}});
    bool tun_seen = true;
    expect_kernel_log_clean(expect_report(run_watching_the_machine(tun_seen), "connected"));
    EXPECT_FALSE(tun_seen) << "the proxy-only run put a TUN adapter on the machine";
    EXPECT_EQ(steps(), kConnectedThenGivenBack);
    EXPECT_TRUE(host_connected_staged_as("proxy"));
    expect_given_back();
    expect_nothing_left();
}

// The diagnostic command line's clean-up while connected, run without
// elevation from another copy of the program than the one whose runtime host
// holds the connection (the host here runs from the probe program, as it
// would from an installed client while the user runs a build's pyrrox): the
// elevated copy it starts waits for that host to acknowledge and end, then
// clears; the answer is a success and nothing is left.
TEST_F(FullDiagnosticsConnect, CleanupFromAnotherCopyWhileConnectedEndsTheConnectionAndClears) {
    for (const auto type : {runtime_state::ProxyType::Tun, runtime_state::ProxyType::Proxy}) {
        SCOPED_TRACE(type == runtime_state::ProxyType::Tun ? "tun" : "proxy");
        ASSERT_TRUE(sealed_store::persist_active_node_context(node));
        const auto saved = save_connection_type(type);
        ASSERT_TRUE(saved) << saved.error();
        {
            // The choice written as the elevated window writes it, so that the
            // host believes it.
            pyrrox::testing::ElevatedHere elevated(machine);
            state_files::change_state_files([&](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
                intent.active_node_id = node.id;
                intent.proxy_type = type;
                intent.settings_revision = saved->revision;
            });
        }
        start_probe();
        (void)state();  // the catalogue loaded, as the page does first
        const std::string connected =
            command("toggle_runtime", json{{"expectedIntentRevision", state_files::intent_on_disk().revision}});
        ASSERT_TRUE(connected.starts_with("ok ")) << connected;
        ASSERT_TRUE(pyrrox::testing::wait_until(
            [&] {
                const json view = state();
                return view.value("runtimeStatus", "") == "connected" &&
                       view["intentRevision"] == view["appliedIntentRevision"];
            },
            90s))
            << state().dump();
        const auto cli = pyrrox::testing::run_process(pyrrox::testing::pyrrox_executable(),
                                                      {"--diagnostic-cli", "cleanup"}, machine.environment());
        EXPECT_EQ(cli.exit_code, 0) << cli.out << cli.err;
        const json answer = json::parse(cli.out, nullptr, false);
        EXPECT_EQ(answer.value("status", ""), "ok") << cli.out;
        EXPECT_EQ(answer["data"].value("success", false), true) << cli.out;
        EXPECT_EQ(state()["runtimeStatus"], "off");
        expect_nothing_left();
    }
}

TEST_F(FullDiagnosticsConnect, ConnectedBeforeTheRunTheSessionStaysAndTheIntentDoesNotMove) {
    start_probe();
    (void)state();  // the catalogue loaded, as the page does first
    const std::string connected = command("toggle_runtime", json{{"expectedIntentRevision", baseline.revision}});
    ASSERT_TRUE(connected.starts_with("ok ")) << connected;
    ASSERT_TRUE(pyrrox::testing::wait_until(
        [&] {
            const json view = state();
            return view.value("runtimeStatus", "") == "connected" && view["intentRevision"] == view["appliedIntentRevision"];
        },
        90s))
        << state().dump();
    const auto revision = state_files::intent_on_disk().revision;
    (void)steps();  // only the run's events from here
    expect_report(run(), "reused-existing-session");
    EXPECT_EQ(steps(), then({"start/running", "preflight/running", "public-ip-before/running", "connect/done"},
                            then(kCollected, kReported)));
    EXPECT_EQ(state_files::intent_on_disk().revision, revision);
    const json view = state();
    EXPECT_EQ(view["runtimeStatus"], "connected");
    EXPECT_EQ(view["sessionActive"], true);
    EXPECT_EQ(command("disconnect_runtime").substr(0, 3), "ok ");
    ASSERT_TRUE(pyrrox::testing::wait_until([&] { return state().value("runtimeStatus", "") == "off"; }, 90s));
    expect_nothing_left();
}

// What keeps the kernel from starting, through a whole run from Off and
// through a run pressed after the person's own connect had failed on it: a
// program listening on the local proxy's port, a socket bound there without
// listening (no table of listeners shows it), a copy of the installation's
// own kernel image started by hand on that port, and a TUN the kernel cannot
// open. The connect, the screen's steps or the report's head, and the
// report's first failed check name the cause in its own words; no failed
// check blames DNS or the network for it.
enum class StartStop { Listening, BoundOnly, KernelCopy, TunRefused };
struct StartStopRow {
    const char* name;
    StartStop cause;
    bool after_failed_connect;
};

class KernelStartStopRun : public FullDiagnosticsConnect, public ::testing::WithParamInterface<StartStopRow> {
protected:
    // Makes the cause; gives the words that name it (for the TUN, their start).
    std::string make_cause(StartStop cause) {
        const std::string requests = (dir.path() / "requests.txt").string();
        const auto taken_by = [](const std::string& program, const std::string& pid) {
            return "127.0.0.1:22109 is used by another program: " + program + " (process " + pid +
                   "). Close it, or quit the other proxy client, and connect again.";
        };
        switch (cause) {
            case StartStop::Listening:
            case StartStop::BoundOnly: {
                const bool bound = cause == StartStop::BoundOnly;
                holder = std::make_unique<pyrrox::testing::PipedProcess>(
                    pyrrox::testing::helper_executable("port_holder"),
                    std::vector<std::string>{"22109", bound ? "bound" : "502", requests}, machine.environment());
                const std::string ready = holder->read_line();
                EXPECT_TRUE(ready.starts_with(bound ? "bound " : "listening ")) << ready;
                return bound ? taken_by("unknown", "0") : taken_by("port_holder", ready.substr(ready.find(' ') + 1));
            }
            case StartStop::KernelCopy: {
                const std::string config = (dir.path() / "copy.json").string();
                std::ofstream(config) << R"({"inbounds":[{"type":"http","tag":"http-in","listen":"127.0.0.1",)"
                                      << R"("listen_port":22109}],"outbounds":[{"type":"direct","tag":"direct"}]})";
                copy = std::make_unique<pyrrox::testing::BackgroundProcess>(
                    (build() / "binaries" / "sing-box.exe").string(), std::vector<std::string>{"run", "-c", config},
                    machine.environment(), dir.path().string(), "", (dir.path() / "copy.err").string());
                EXPECT_TRUE(pyrrox::testing::wait_until([] { return pyrrox::testing::port_accepts(22109); }, 20s));
                return taken_by("sing-box", std::to_string(copy->pid()));
            }
            case StartStop::TunRefused:
                pyrrox::testing::inject_fault(
                    pyrrox::testing::fault("WintunCreateAdapter", platform::sim::FaultKind::Fail, 5));
                return "sing-box exited before becoming ready: exit code: 1; the kernel wrote: FATAL[";
        }
        return {};
    }

    std::unique_ptr<pyrrox::testing::PipedProcess> holder;
    std::unique_ptr<pyrrox::testing::BackgroundProcess> copy;
};

TEST_P(KernelStartStopRun, TheScreenAndTheReportNameTheCauseInItsOwnWords) {
    const StartStopRow row = GetParam();
    ASSERT_NO_FATAL_FAILURE(put_node_on_its_own_address());
    if (row.cause == StartStop::TunRefused && row.after_failed_connect) {
        const auto saved = save_connection_type(runtime_state::ProxyType::Tun);
        ASSERT_TRUE(saved) << saved.error();
        state_files::change_state_files([&](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.proxy_type = runtime_state::ProxyType::Tun;
            intent.settings_revision = saved->revision;
        });
    }
    const std::string cause = make_cause(row.cause);
    const bool prefix_only = row.cause == StartStop::TunRefused;
    const auto names_cause = [&](const std::string& text) { return text.find(cause) != std::string::npos; };
    start_probe();

    if (row.after_failed_connect) {
        (void)state();  // the catalogue loaded, as the page does first
        const std::string pressed =
            command("toggle_runtime", json{{"expectedIntentRevision", state_files::intent_on_disk().revision}});
        ASSERT_TRUE(pressed.starts_with("ok ")) << pressed;
        ASSERT_TRUE(pyrrox::testing::wait_until([&] { return state().value("runtimeStatus", "") == "error"; }, 90s))
            << state().dump();
        // Home's details: the connect's own failure.
        const std::string failure = state().value("failureReason", "");
        EXPECT_TRUE(names_cause(failure)) << failure;
        if (prefix_only) {
            EXPECT_NE(failure.find("] start inbound/tun[tun-in]: "), std::string::npos) << failure;
        }
        (void)steps();  // only the run's events from here
    }

    const std::string answer = run();
    ASSERT_TRUE(answer.starts_with("ok ")) << answer.substr(0, 2000);
    const json report = json::parse(answer.substr(3));
    const json& attempt = report["uploadReadyPayload"]["input"]["connectionAttemptResult"];
    EXPECT_EQ(attempt["status"], row.after_failed_connect ? "skipped" : "failed") << attempt.dump();

    // The screen: from Off a failed step says it; after the failed connect
    // the report's head does, which the screen shows under the steps.
    ASSERT_GE(report["sections"].size(), 2u);
    const json& head = report["sections"][1];
    ASSERT_EQ(head["key"], "run-stop") << head.dump().substr(0, 1000);
    const std::string stopped_by = head["items"][0].value("message", "");
    EXPECT_TRUE(names_cause(stopped_by)) << stopped_by;
    if (!row.after_failed_connect) {
        probe->write_line("events diagnostic-progress");
        bool told = false;
        for (const auto& payload : json::parse(probe->read_line())) {
            const json event = json::parse(payload.get<std::string>());
            if (event["status"] == "failed" && names_cause(event.value("message", ""))) told = true;
        }
        EXPECT_TRUE(told) << "no failed step names the cause";
    }

    // The report's first failed check is the cause, at the head; none of the
    // checks that read the kernel, its DNS or the network through it fails
    // on its absence (this machine's own resolver, which the sandbox lacks,
    // may fail checks of its own).
    std::ifstream report_file(report.value("reportPath", ""), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(report_file)), std::istreambuf_iterator<char>());
    const std::size_t first_fail = text.find(": Fail - ");
    ASSERT_NE(first_fail, std::string::npos) << text.substr(0, 4000);
    const std::size_t line_start = text.rfind('\n', first_fail) + 1;
    const std::string first_line = text.substr(line_start, text.find('\n', first_fail) - line_start);
    EXPECT_TRUE(names_cause(first_line)) << first_line;
    EXPECT_LT(line_start, text.find("\n[environment]"));
    for (const auto& section : report["sections"]) {
        const std::string key = section.value("key", "");
        const bool reads_kernel = key == "kernel-config" || key == "dns-path" ||
                                  key == "node-connect-dns-diagnostics" || key == "rule-verification" ||
                                  key == "connectivity";
        for (const auto& item : section["items"]) {
            const std::string name = item.value("name", "");
            const bool kernel_check = reads_kernel || (key == "runtime" && (name == "connection-timing" ||
                                                                           name == "tun-baseline" ||
                                                                           name == "enforcement" ||
                                                                           name == "dns-protection"));
            if (kernel_check) {
                EXPECT_NE(item["status"], "fail") << key << " " << item.dump().substr(0, 600);
            }
        }
    }

    if (holder) {
        EXPECT_EQ(holder->finish(), 0);
    }
    if (copy) {
        EXPECT_TRUE(copy->running()) << "the client stopped a program it did not start";
        copy->signal(SIGTERM);
        (void)copy->wait();
    }
    if (row.after_failed_connect) {
        EXPECT_EQ(command("disconnect_runtime").substr(0, 3), "ok ");
        ASSERT_TRUE(pyrrox::testing::wait_until([&] { return state().value("runtimeStatus", "") == "off"; }, 90s));
    } else {
        expect_given_back();
    }
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, KernelStartStopRun,
    ::testing::Values(StartStopRow{"ListeningFromOff", StartStop::Listening, false},
                      StartStopRow{"ListeningAfterAFailedConnect", StartStop::Listening, true},
                      StartStopRow{"BoundOnlyFromOff", StartStop::BoundOnly, false},
                      StartStopRow{"BoundOnlyAfterAFailedConnect", StartStop::BoundOnly, true},
                      StartStopRow{"KernelCopyFromOff", StartStop::KernelCopy, false},
                      StartStopRow{"KernelCopyAfterAFailedConnect", StartStop::KernelCopy, true},
                      StartStopRow{"TunRefusedFromOff", StartStop::TunRefused, false},
                      StartStopRow{"TunRefusedAfterAFailedConnect", StartStop::TunRefused, true}),
    [](const ::testing::TestParamInfo<StartStopRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pyrrox::commands::diagnostics
