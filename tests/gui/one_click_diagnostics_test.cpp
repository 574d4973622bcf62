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

#include <chrono>
#include <filesystem>

#include "gui/window_scenario.h"
#include "platform/known_folders.h"
#include "services/network/system_proxy/proxy_values.h"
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

class OneClickDiagnostics : public WindowScenario {
protected:
    std::string screenshot_prefix() const override { return "one-click-"; }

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
        if (HasFailure()) report_failure("\nthe screen shows: " + (session ? text_of("main") : std::string()));
        ShellProbeTest::TearDown();
        // A client ended while connected withdraws what it set up on its way out.
        expect_machine_settled(before, pyrrox_executable());
    }

    // The client as a person starts it: the account service, and the echo
    // services, the speed-test download and the video entry by their ".test"
    // names with the fakes' root.
    void start_client() { ASSERT_NO_FATAL_FAILURE(start_one_click_client(*service, services, kDeviceSigning)); }

    std::vector<std::string> residues() { return residues_left(before, pyrrox_executable()); }

    // Started, past the start-up gate, signed in with the account's e-mail
    // and password, the node chosen.
    void start_and_sign_in() {
        ASSERT_NO_FATAL_FAILURE(start_client());
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        ASSERT_NO_FATAL_FAILURE(open_sign_in());
        ASSERT_NO_FATAL_FAILURE(fill_sign_in(kAccount));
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

    // The run's phases as its timeline and records give them, and the person's wait,
    // for bench/one_click_diagnostics.sh; figures only, nothing asserted.
    static void print_run_figures(const std::string& name, const DiagnosticsRun& seen) {
        const json input = one_click_input(seen);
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
        for (auto& issued : issued_secrets(*service)) texts.push_back(std::move(issued));
        return texts;
    }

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
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("Proxy", "proxy"));
    press_connect_and_time("proxy connect", "Connected");
    const json connected = runtime_view();
    ASSERT_EQ(connected.value("runtimeStatus", ""), "connected") << connected.dump().substr(0, 1000);
    ASSERT_TRUE(connected["connectionStartedAt"].is_string()) << connected.dump().substr(0, 1000);
    const int speed_downloads = services.requests(PublicService::SpeedTestDownload);

    step("run while connected in proxy mode");
    const DiagnosticsRun proxy_run = run_full_diagnostics("connected");
    ASSERT_NO_FATAL_FAILURE(expect_steps_and_files(proxy_run));
    print_run_figures("connected run", proxy_run);
    const json proxy_input = one_click_input(proxy_run);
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
    const DiagnosticsRun off_run = run_full_diagnostics("from-off", [&] { tun_seen = tun_seen || tun_on_machine(); });
    ASSERT_NO_FATAL_FAILURE(expect_steps_and_files(off_run));
    print_run_figures("off run", off_run);
    EXPECT_TRUE(tun_seen) << "the run never showed the TUN adapter on the machine";
    const json off_input = one_click_input(off_run);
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
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("TUN", "tun"));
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
    for (const DiagnosticsRun* seen : {&proxy_run, &off_run}) {
        const auto found = sweep_json("answer " + std::to_string(++number) + " uploadReadyPayload",
                                      seen->report.value("uploadReadyPayload", json::object()), texts);
        findings.insert(findings.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(findings.empty()) << describe_findings(findings);
}

}  // namespace
}  // namespace pyrrox::testing::one_click_window
