// The driver of bench/diagnostics_run.sh: on one temporary simulated machine,
// the dispatcher in the probe program (the runtime host's parent, as the GUI
// is), the stand-in kernel, Debian's v2ray as the node and the loopback fakes
// of the public services, all answering at once. The echo services answer on
// 127.0.0.1 (direct, and through the kernel, which sends loopback direct); the
// speed-test download and the video check by ".test" names only v2ray
// resolves, so the probes cross the kernel and v2ray. Then, RUNS times each:
//   the one-click run from Off (its temporary TUN connection, given back),
//   the user's own connect and disconnect in proxy mode, the run connected in
//   proxy mode, the same in TUN mode.
// Prints one line per figure, "[ figure ] <scenario> <name>: <ms> ms", and the
// first run's runner input of each scenario to $DIAGNOSTICS_RUN_INPUTS/<scenario>.json
// when that folder is set. Built on request only (bench/CMakeLists.txt), never
// registered as a test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/runtime/probe_runtime_teardown.h"
#include "commands/runtime/runtime_command_fixture.h"
#include "foundation/diagnostic_endpoints.h"
#include "foundation/timestamp.h"
#include "services/common/settings/settings_store.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/state/sealed_store/sealed_record.h"
#include "support/build_paths.h"
#include "support/fake_public_services.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"

namespace pyrrox {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::FakePublicServices;
using testing::PublicService;
namespace state_files = commands::runtime::testing_support;

int runs() {
    const char* text = std::getenv("RUNS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : 5;
}

long long ms_since(Steady::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

void figure(const std::string& scenario, const std::string& name, long long ms) {
    std::cout << "[ figure ] " << scenario << " " << name << ": " << ms << " ms" << std::endl;
}

// A number at `path` of `value` (object keys), if there is one.
std::optional<long long> number_at(const json& value, std::initializer_list<const char*> path) {
    const json* at = &value;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return std::nullopt;
        at = &(*at)[key];
    }
    if (!at->is_number()) return std::nullopt;
    return at->get<long long>();
}

std::optional<timestamp::Instant> instant(const json& text) {
    if (!text.is_string()) return std::nullopt;
    return timestamp::parse_rfc3339(text.get<std::string>());
}

class DiagnosticsRun : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("PYRROX_DEBUG_DIAGNOSTIC_PROXY_ONLY");
        system_proxy::proxy_values::set_user_values();
        peer = std::make_unique<testing::V2rayPeer>(
            dir, testing::V2rayOptions{}, nullptr,
            testing::V2rayHosts{{std::string(FakePublicServices::kSpeedTestHost), "127.0.0.1"}});
        node.id = "diagnostic-node";
        node.name = "Loopback node";
        node.url = std::string("vless://") + testing::V2rayPeer::kUuid + "@127.0.0.1:" + std::to_string(peer->port()) +
                   "?type=tcp&security=none#diagnostic";
        node.server_host = "127.0.0.1";
        node.valid = true;
        ASSERT_TRUE(sealed_store::persist_active_node_context(node));
        const auto settings = settings::load_app_settings();
        ASSERT_TRUE(settings) << settings.error();
        state_files::change_state_files([&](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
            intent.active_node_id = node.id;
            intent.proxy_type = runtime_state::ProxyType::Proxy;
            intent.proxy_mode = runtime_state::ProxyMode::Global;
            intent.settings_revision = settings->revision;
        });
    }

    void TearDown() override {
        if (probe) {
            probe->write_line("exit");
            probe->finish();
        }
        state_files::end_started_hosts_and_kernels();
    }

    // The client's test settings: the echo services on 127.0.0.1, the
    // download and the video check by name, the throw-away root.
    std::vector<std::string> endpoint_switches() const {
        const DiagnosticEndpoints direct = services.echo_endpoints(/*by_name=*/false);
        const DiagnosticEndpoints named = services.probe_endpoints(/*by_name=*/true);
        std::vector<std::string> out{"--test-automation"};
        auto set = [&](DiagnosticEndpoint endpoint, const std::string& url) {
            out.push_back("--test-setting");
            out.push_back(std::string(kDiagnosticEndpointTestSettingPrefix) +
                          std::string(diagnostic_endpoint_name(endpoint)) + "=" + url);
        };
        for (auto endpoint : {DiagnosticEndpoint::Ipv4EchoJson, DiagnosticEndpoint::Ipv4EchoIpPath,
                              DiagnosticEndpoint::Ipv4EchoText, DiagnosticEndpoint::Ipv6EchoJson,
                              DiagnosticEndpoint::Ipv6EchoText}) {
            set(endpoint, direct.url(endpoint));
        }
        for (auto endpoint : {DiagnosticEndpoint::SpeedTestDownload, DiagnosticEndpoint::VideoConnectivity}) {
            set(endpoint, named.url(endpoint));
        }
        out.push_back("--test-setting");
        out.push_back(std::string(kDiagnosticRootTestSetting) + "=" + services.ca_pem());
        return out;
    }

    void start_probe() {
        probe = std::make_unique<testing::PipedProcess>((testing::build_dir() / "runtime_commands_probe").string(),
                                                        endpoint_switches(), machine.elevated_environment());
        (void)state();  // the catalogue loaded, as the page does first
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
    json progress_events() {
        probe->write_line("events diagnostic-progress");
        json out = json::array();
        for (const auto& payload : json::parse(probe->read_line())) out.push_back(json::parse(payload.get<std::string>()));
        return out;
    }

    // The state the run's own waits accept as connected, or as Off: read
    // from the state files as the run reads them, and as the page's view.
    static bool connected(const runtime_state::PersistedRuntimeState& state) {
        using runtime_state::RuntimeStatus;
        return state.desired_running && state.session_active &&
               (state.runtime_status == RuntimeStatus::Connected || state.runtime_status == RuntimeStatus::Degraded);
    }
    static bool off(const runtime_state::PersistedRuntimeState& state) {
        return !state.desired_running && !state.session_active && state.runtime_status == runtime_state::RuntimeStatus::Off;
    }
    static bool view_connected(const json& view) {
        const std::string status = view.value("runtimeStatus", "");
        return view.value("sessionActive", false) && (status == "connected" || status == "degraded");
    }
    static bool view_off(const json& view) {
        return view.value("runtimeStatus", "") == "off" && !view.value("sessionActive", true);
    }
    struct Waited {
        long long files_ms;  // the state files show the target
        long long view_ms;   // get_runtime_state shows it
    };
    // Polls both every 20 ms until both show the target; the time from the
    // first poll to each, or nullopt past 90 s.
    std::optional<Waited> wait_for(bool (*files_reached)(const runtime_state::PersistedRuntimeState&),
                                   bool (*view_reached)(const json&)) {
        const auto started = Steady::now();
        std::optional<long long> files_ms;
        std::optional<long long> view_ms;
        while (ms_since(started) < 90'000) {
            if (!files_ms) {
                auto loaded = runtime_state_store::load_runtime_state();
                if (loaded && files_reached(*loaded)) files_ms = ms_since(started);
            }
            if (!view_ms && view_reached(state())) view_ms = ms_since(started);
            if (files_ms && view_ms) return Waited{*files_ms, *view_ms};
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // The user's own connect (`verb`) and disconnect, timed as the run times
    // its own: the command's answer, then the wait on the state files (the
    // page's view beside it).
    void user_connect_and_disconnect(const std::string& scenario, const std::string& verb) {
        ASSERT_NO_FATAL_FAILURE(connect(verb, scenario));
        auto started = Steady::now();
        const std::string answer = command("disconnect_runtime");
        ASSERT_TRUE(answer.starts_with("ok ")) << answer;
        const long long answer_ms = ms_since(started);
        figure(scenario, "disconnectCommandMs", answer_ms);
        const auto waited = wait_for(off, view_off);
        ASSERT_TRUE(waited) << state().dump();
        figure(scenario, "waitForOffMs", waited->files_ms);
        figure(scenario, "disconnectTotalMs", answer_ms + waited->files_ms);
        figure(scenario, "view waitForOffMs", waited->view_ms);
    }
    void connect(const std::string& verb, const std::string& scenario = "") {
        const auto started = Steady::now();
        const std::string answer = command(verb);
        ASSERT_TRUE(answer.starts_with("ok ")) << answer;
        const long long command_ms = ms_since(started);
        const auto waited = wait_for(connected, view_connected);
        ASSERT_TRUE(waited) << state().dump();
        if (scenario.empty()) return;
        figure(scenario, "connectCommandMs", command_ms);
        figure(scenario, "waitForConnectedMs", waited->files_ms);
        figure(scenario, "connectTotalMs", command_ms + waited->files_ms);
        figure(scenario, "view waitForConnectedMs", waited->view_ms);
    }
    void disconnect() {
        ASSERT_TRUE(command("disconnect_runtime").starts_with("ok "));
        ASSERT_TRUE(wait_for(off, view_off)) << state().dump();
    }

    // One run with the default options; its figures from the answer's runner
    // input and from the progress events' instants.
    void one_run(const std::string& scenario, int index) {
        (void)progress_events();  // only this run's events from here
        const auto started = Steady::now();
        const std::string answer = command("run_full_diagnostics", json{{"options", json::object()}});
        const long long answered_ms = ms_since(started);
        ASSERT_TRUE(answer.starts_with("ok ")) << answer.substr(0, 2000);
        const json report = json::parse(answer.substr(3));
        const json& input = report["uploadReadyPayload"]["input"];
        if (index == 0) keep_input(scenario, input);
        EXPECT_EQ(input["nodeSelectionInvariant"]["runtimeRestored"], true) << input["nodeSelectionInvariant"].dump();
        if (input.value("timedOut", false)) std::cout << "[ note ] " << scenario << " run " << index << " timed out at "
                                                      << input["timedOutStage"].dump() << std::endl;
        figure(scenario, "command answered", answered_ms);
        const json& timeline = input["diagnosticTimeline"];
        for (const char* key : {"preConnectionDiagnosticsMs", "connectCommandMs", "waitForConnectedMs",
                                "systemTakeoverWaitMs", "disconnectCommandMs", "waitForOffMs", "recoveryMs",
                                "collectorMs", "wallElapsedMs"}) {
            if (auto ms = number_at(timeline, {key})) figure(scenario, key, *ms);
        }
        if (auto ms = number_at(input, {"throughputProbe", "elapsedMs"})) figure(scenario, "throughput probe elapsedMs", *ms);
        if (auto ms = number_at(input, {"mediaAbTest", "elapsedMs"})) figure(scenario, "media probe elapsedMs", *ms);

        // The instant each step began, and the run's last.
        std::map<std::string, timestamp::Instant> at;
        std::vector<std::string> order;
        for (const json& event : progress_events()) {
            const std::string key = event.value("step", "") + "/" + event.value("status", "");
            if (auto when = instant(event["at"]); when && !at.contains(key)) {
                at[key] = *when;
                order.push_back(key);
            }
        }
        auto between = [&](const std::string& from, const std::string& to) -> std::optional<long long> {
            if (!at.contains(from) || !at.contains(to)) return std::nullopt;
            return timestamp::milliseconds_between(at[from], at[to]);
        };
        // The step that follows `from` in the run's own order.
        auto next_of = [&](const std::string& from) -> std::string {
            for (std::size_t i = 0; i + 1 < order.size(); ++i) {
                if (order[i] == from) return order[i + 1];
            }
            return "";
        };
        auto put = [&](const char* name, std::optional<long long> ms) {
            if (ms) figure(scenario, name, *ms);
        };
        put("throughput step", between("throughput/running", "throughput/done"));
        put("after-connect phase", between("public-ip-after/running", next_of("traffic/running")));
        put("recovery step", between("recovery/running", "recovery/done"));
        put("final phase", between("final-snapshot/running", "report/running"));
        // The final residue and the posture end the final phase: the posture
        // record's stamp less the final system snapshot's.
        const auto checked = instant(input["securityPosture"]["checkedAt"]);
        const auto final_at = instant(input["systemSnapshotFinal"]["collectedAt"]);
        if (checked && final_at) put("final residue and posture", timestamp::milliseconds_between(*final_at, *checked));
        put("renderMs", between("report/running", "done/done"));
        put("totalMs", between("start/running", "done/done"));
    }

    void keep_input(const std::string& scenario, const json& input) {
        const char* folder = std::getenv("DIAGNOSTICS_RUN_INPUTS");
        if (!folder) return;
        std::ofstream(std::string(folder) + "/" + scenario + ".json") << input.dump();
    }

    testing::TempMachine machine;
    testing::TempDir dir;
    FakePublicServices services;
    std::unique_ptr<testing::V2rayPeer> peer;
    runtime_state::ProxyNode node;
    std::unique_ptr<testing::PipedProcess> probe;
};

TEST_F(DiagnosticsRun, FromOffProxyAndTun) {
    const auto before = testing::take_machine_picture();
    start_probe();
    ASSERT_TRUE(view_off(state())) << state().dump();
    for (int i = 0; i < runs(); ++i) ASSERT_NO_FATAL_FAILURE(one_run("off", i));
    for (int i = 0; i < runs(); ++i) ASSERT_NO_FATAL_FAILURE(user_connect_and_disconnect("user-proxy", "toggle_runtime"));
    ASSERT_NO_FATAL_FAILURE(connect("toggle_runtime"));
    for (int i = 0; i < runs(); ++i) ASSERT_NO_FATAL_FAILURE(one_run("proxy", i));
    ASSERT_NO_FATAL_FAILURE(disconnect());
    for (int i = 0; i < runs(); ++i) ASSERT_NO_FATAL_FAILURE(user_connect_and_disconnect("user-tun", "connect_tun"));
    ASSERT_NO_FATAL_FAILURE(connect("connect_tun"));
    ASSERT_EQ(state().value("proxyType", ""), "tun");
    for (int i = 0; i < runs(); ++i) ASSERT_NO_FATAL_FAILURE(one_run("tun", i));
    ASSERT_NO_FATAL_FAILURE(disconnect());
    probe->write_line("exit");
    EXPECT_EQ(probe->finish(), 0);
    probe.reset();
    state_files::expect_host_gone_without_residue(before);
    std::cout << "[ note ] the fake public services answered " << services.total_requests() << " requests" << std::endl;
}

}  // namespace
}  // namespace pyrrox
