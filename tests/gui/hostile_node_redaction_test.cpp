// A person diagnoses in the real window while the account service hands out
// a hostile node list: names and remarks that carry the nodes' UUIDs without
// dashes and in capitals, share links of every scheme (also percent-encoded
// once and twice), the server's host name, "[::1]:443", "[2001:db8::1]" and an
// address with a port. The person connects to the first node (Debian's v2ray
// on 127.0.2.9, an address of its own) in proxy mode, runs the full
// diagnostics, then records a manual session in which the page reports events
// whose keys and messages hold each line-break character and ESC and whose
// details nest 120 deep with addresses at the bottom, reconnects (the runtime
// host records the node before and after the switch), and stops. Every file
// the client wrote for diagnosis is swept while the recording runs (the
// session's copies and the in-progress reports) and after it (the reports):
// no file holds a share link in any form, a UUID in any form, a password, a
// token or the signing constant, nor, beside those, the node's address, any
// host and address the names carry, or the machine's own addresses (its
// IPv4 address, its global IPv6 address and both gateways): the copies hold
// no more than the reports. A loopback address with its port, which names no
// one, stays readable in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui/manual_session_on_disk.h"
#include "gui/window_scenario.h"
#include "platform/known_folders.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "support/processes.h"
#include "support/build_paths.h"
#include "support/fake_account_service.h"
#include "support/fake_public_services.h"
#include "support/redaction_sweep.h"
#include "support/shell_probe_session.h"
#include "support/sim_network.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

// Its own namespace: the gui folder's files compile as one unit.
namespace pyrrox::testing::hostile_nodes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNodeAddress = "127.0.2.9";
constexpr const char* kOtherAddress = "127.0.2.10";
constexpr const char* kHostName = "edge-7q.hostile.test";
constexpr const char* kV6Node = "2001:db8::7";
constexpr const char* kSecondUuid = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kThirdUuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kFourthUuid = "9d8c7b6a-5f4e-4d3c-ab2a-190817263544";
constexpr const char* kDeviceSigning = "HostileNodeDeviceSigningConstant";
const FakeAccount kAccount{"hostile", "hostile@example.test", "Hostile-Pass-5521"};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string without_dashes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Details nested `depth` objects deep, addresses at the bottom.
json nested_addresses(int depth) {
    json bottom = {{"ip", kNodeAddress},
                   {"nextHop", "[2001:db8::1]:443"},
                   {"detail", std::string("refused at [127.0.2.8]:18620 by [::1]:443")}};
    for (int level = 0; level < depth; ++level) bottom = json{{"level", std::move(bottom)}};
    return bottom;
}

class HostileNodeRecords : public WindowScenario {
protected:
    std::string screenshot_prefix() const override { return "hostile-nodes-"; }

    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        machine.set("preferredUiLanguages", json::array({"en-US"}));
        ASSERT_NO_FATAL_FAILURE(take_machine_addresses());
        peer = start_node_peer(peer_dir, "origin.test", kNodeAddress);
        const std::string port = std::to_string(peer->port());
        const std::string uuid = V2rayPeer::kUuid;
        FakeAccountServiceOptions options;
        options.accounts = {kAccount};
        options.device_signing_constant = kDeviceSigning;
        // The table: one node the person connects to, three that only stand
        // in the list. Each name and remark carries what redaction must take.
        options.nodes = {
            // The page takes a node's name as its id, which the runtime
            // holds to 256 bytes: this one stays within them.
            {"Hostile-A " + upper(uuid) + " " + without_dashes(uuid) + " " + kNodeAddress + ":" + port +
                 " [::1]:443 [2001:db8::1] " + kHostName + " vless%3A%2F%2Fx vless%253A%252F%252Fx",
             "vless://" + uuid + "@" + kNodeAddress + ":" + port + "?type=tcp&security=none#Hostile%20" +
                 without_dashes(uuid) + "%20" + kHostName + "%20vless%253A%252F%252Fx",
             {"free"}},
            {"Hostile-B " + std::string(kHostName) + ":443 " + upper(without_dashes(kSecondUuid)),
             "vless://" + upper(kSecondUuid) + "@" + kHostName + ":443?type=tcp&security=tls&sni=" + kHostName +
                 "#B%20" + kSecondUuid,
             {"free"}},
            {"Hostile-C [" + std::string(kV6Node) + "]:8443 " + upper(kThirdUuid),
             "vless://" + std::string(kThirdUuid) + "@[" + kV6Node + "]:8443?type=tcp&security=none#C", {"free"}},
            {"Hostile-D vmess://eyJhZGQiOiJ4In0= trojan://pw@h.test:1 ss://YWVzOnB3@h.test:1 ssr://aDox "
             "hysteria://h.test:1 hysteria2://pw@h.test:1 tuic://u:p@h.test:1 VLESS://" +
                 std::string(kFourthUuid) + "@h.test:1",
             "vless://" + std::string(kFourthUuid) + "@" + kOtherAddress + ":443?type=tcp&security=none#D",
             {"free"}},
        };
        for (const auto& node : options.nodes) names.push_back(node.name);
        service = std::make_unique<FakeAccountService>(options);
        before = take_machine_picture();
    }

    void TearDown() override {
        if (HasFailure()) report_failure("\nthe screen shows: " + (session ? text_of("main") : std::string()));
        ShellProbeTest::TearDown();
        expect_machine_settled(before, pyrrox_executable());
    }

    void start_and_sign_in() {
        ASSERT_NO_FATAL_FAILURE(start_one_click_client(*service, services, kDeviceSigning));
        ASSERT_NO_FATAL_FAILURE(wait_gate_passed());
        close_home_notice();
        ASSERT_NO_FATAL_FAILURE(open_sign_in());
        ASSERT_NO_FATAL_FAILURE(fill_sign_in(kAccount));
        ASSERT_TRUE(wait_for("document.querySelector('.connect-button') !== null", std::chrono::seconds(30)))
            << "the home page did not return after sign-in: " << text_of("main");
        close_home_notice();
        ASSERT_NO_FATAL_FAILURE(choose_node("Hostile-A"));
    }

    // The node chip whose name begins with `prefix` pressed, until the native
    // side holds it.
    void choose_node(const std::string& prefix) {
        const auto name = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
        ASSERT_NE(name, names.end()) << prefix;
        press(".node-chip", prefix);
        EXPECT_TRUE(shows(".current-node-name", *name));
        // The page names a node by its name: the native side holds it once
        // the active node's id is that name.
        json view;
        ASSERT_TRUE(wait_until([&] { return (view = runtime_view()).value("activeNodeId", "") == *name; },
                               std::chrono::seconds(20)))
            << view.dump().substr(0, 1000);
    }

    void connect_in_proxy_mode() {
        ASSERT_NO_FATAL_FAILURE(choose_connection_type("Proxy", "proxy"));
        press(".connect-button");
        EXPECT_TRUE(shows(".status-phase", "Connected", std::chrono::seconds(90)));
    }

    void disconnect() {
        press(".sidebar a[href='/']");
        press(".connect-button");
        EXPECT_TRUE(shows(".status-phase", "Not connected", std::chrono::seconds(90)));
    }

    // What no file the client wrote may hold.
    std::vector<ForbiddenText> secrets() const {
        std::vector<ForbiddenText> texts = share_link_forms();
        for (const char* uuid : {V2rayPeer::kUuid, kSecondUuid, kThirdUuid, kFourthUuid}) {
            for (auto& form : uuid_forms(std::string("the UUID ") + uuid, uuid)) texts.push_back(form);
        }
        texts.push_back({"the device-signing constant", kDeviceSigning});
        texts.push_back({"the account's password", kAccount.password});
        for (auto& issued : issued_secrets(*service)) texts.push_back(std::move(issued));
        return texts;
    }

    // The machine's own addresses, its global IPv6 address and both gateways among them.
    void take_machine_addresses() {
        own_addresses = distinct_own_addresses();
        const auto global_v6 = std::find_if(own_addresses.begin(), own_addresses.end(),
                                            [](const std::string& a) { return a.starts_with("2001:"); });
        ASSERT_NE(global_v6, own_addresses.end()) << "the machine has no global IPv6 address";
        ASSERT_NE(std::find(own_addresses.begin(), own_addresses.end(), "fe80::77:1"), own_addresses.end());
        ASSERT_EQ(own_addresses.size(), 4u) << json(own_addresses).dump();
    }

    // What no report may hold in the default mode, beside the secrets.
    std::vector<ForbiddenText> report_forbidden() const {
        std::vector<ForbiddenText> texts = secrets();
        for (const auto& own : own_addresses) {
            for (auto& form : address_forms("the machine's own address " + own, own)) texts.push_back(form);
        }
        for (const char* address : {kNodeAddress, kOtherAddress, kV6Node, "2001:db8::1"}) {
            for (auto& form : address_forms(std::string("the address ") + address, address)) texts.push_back(form);
        }
        texts.push_back({"the server's host name", kHostName, true});
        return texts;
    }

    static std::vector<fs::path> session_copies() {
        std::vector<fs::path> paths;
        if (auto copies = manual_diagnostics::manual_diagnostic_session_paths()) {
            for (const auto& copy : *copies) paths.push_back(copy);
        }
        return paths;
    }

    // The files swept and what they held; nothing may be found.
    void expect_clean(const std::vector<fs::path>& where, const std::vector<ForbiddenText>& forbidden,
                      std::size_t at_least, const std::string& when) {
        const SweepResult swept = sweep_files(where, forbidden);
        EXPECT_GE(swept.files.size(), at_least) << when;
        EXPECT_TRUE(swept.findings.empty()) << when << ":\n" << describe_findings(swept.findings);
    }

    std::vector<std::string> names;  // the table's, in its order
    std::vector<std::string> own_addresses;  // the machine's, gateways too
    TempDir peer_dir;
    FakePublicServices services;
    std::unique_ptr<V2rayPeer> peer;
    std::unique_ptr<FakeAccountService> service;
    MachinePicture before;
};

TEST_F(HostileNodeRecords, NoDiagnosticFileHoldsWhatTheNodeListCarries) {
    step("start-up, sign in and choose the first node");
    ASSERT_NO_FATAL_FAILURE(start_and_sign_in());

    step("connect in proxy mode");
    ASSERT_NO_FATAL_FAILURE(connect_in_proxy_mode());
    ASSERT_EQ(runtime_view().value("runtimeStatus", ""), "connected") << runtime_view().dump().substr(0, 1000);

    step("run the full diagnostics");
    ASSERT_NO_FATAL_FAILURE(unlock_diagnostics());
    const DiagnosticsRun run = run_full_diagnostics("connected");
    ASSERT_NO_FATAL_FAILURE(expect_steps_and_files(run));
    // The report itself, not the fallback: its self check passed.
    const json sections = run.report.value("sections", json::array());
    ASSERT_FALSE(sections.empty()) << run.report.dump().substr(0, 2000);
    const json checked = sections[0];
    EXPECT_EQ(checked.value("key", ""), "report-self-check") << run.report.dump().substr(0, 2000);
    EXPECT_EQ(checked.value("status", ""), "pass") << checked.dump();
    const fs::path reports = diagnostics_report_folder();
    expect_clean({reports}, report_forbidden(), 2, "after the run");
    const auto found = sweep_json("the upload payload", run.report.value("uploadReadyPayload", json::object()),
                                  report_forbidden());
    EXPECT_TRUE(found.empty()) << describe_findings(found);

    step("record a manual session: the page's hostile events");
    const std::string report_id = start_manual_recording();
    ASSERT_FALSE(report_id.empty());
    const std::vector<std::pair<std::string, std::string>> breaks = {
        {"LF", "\n"}, {"CR", "\r"}, {"CRLF", "\r\n"}, {"NEL", "\xC2\x85"},
        {"LS", "\xE2\x80\xA8"}, {"PS", "\xE2\x80\xA9"}, {"ESC", "\x1B[2J"}};
    for (const auto& [name, text] : breaks) {
        const json answer = invoke("append_manual_diagnostic_event",
                                   {{"event",
                                     {{"key", "ui.hostile." + name + text + "Status: completed"},
                                      {"message", "forged" + text + "2. [x] forged - " + kNodeAddress + ":443"},
                                      {"details", {{"address", std::string("[") + kNodeAddress + "]:443"}}},
                                      {"critical", true}}}});
        EXPECT_TRUE(answer.contains("value")) << name << ": " << answer.dump();
    }
    const json deep = invoke("append_manual_diagnostic_event",
                             {{"event",
                               {{"key", "ui.hostile.deep"},
                                {"message", "nested"},
                                {"details", nested_addresses(120)},
                                {"critical", true}}}});
    EXPECT_TRUE(deep.contains("value")) << deep.dump().substr(0, 500);

    step("reconnect: the host records the node before and after");
    ASSERT_NO_FATAL_FAILURE(disconnect());
    ASSERT_NO_FATAL_FAILURE(choose_node("Hostile-C"));
    ASSERT_NO_FATAL_FAILURE(choose_node("Hostile-A"));
    press(".connect-button");
    EXPECT_TRUE(shows(".status-phase", "Connected", std::chrono::seconds(90)));
    json recorded;
    ASSERT_TRUE(wait_until(
        [&] {
            return !window_client::events_of(recorded = window_client::session_on_disk(),
                                             "nodeConnectDns.preCleanup.snapshot")
                        .empty();
        },
        std::chrono::seconds(30)));
    const json switched = window_client::events_of(recorded, "nodeConnectDns.preCleanup.snapshot").back()["details"];
    EXPECT_EQ(switched.value("activeNodeBeforeSwitch", ""), "[REDACTED]") << switched.dump().substr(0, 1000);
    EXPECT_EQ(switched.value("nextNodeId", ""), "[REDACTED]") << switched.dump().substr(0, 1000);
    EXPECT_TRUE(switched.value("nextNodeName", "").starts_with("Hostile-A ")) << switched.dump().substr(0, 1000);

    step("while the recording runs: the session's copies and the in-progress reports");
    const fs::path in_progress = reports / ("pyrrox-manual-diagnostics-" + report_id + "-in-progress.txt");
    // The periodic writer mirrors every 5 s: until the page's events are in the mirror.
    ASSERT_TRUE(wait_until([&] { return read_file(in_progress).find("ui.hostile.deep") != std::string::npos; },
                           std::chrono::seconds(30)));
    const std::vector<fs::path> copies = session_copies();
    ASSERT_EQ(copies.size(), 2u);
    expect_clean(copies, report_forbidden(), 2, "the session's copies while recording");
    expect_clean({reports}, report_forbidden(), 4, "the reports while recording");

    step("stop");
    press(".sidebar a[href='/diagnostics']");
    ASSERT_TRUE(wait_for("document.querySelector('[data-screen=diagnostics]') !== null"));
    ASSERT_NO_FATAL_FAILURE(stop_manual_recording());
    for (const auto& copy : copies) EXPECT_FALSE(fs::exists(copy)) << copy;
    expect_clean({reports}, report_forbidden(), 4, "the reports after the recording");

    step("one line is one line in the final text report");
    const std::string text = read_file(reports / ("pyrrox-manual-diagnostics-" + report_id + ".txt"));
    for (const auto& [name, raw] : breaks) {
        if (name == "LF") continue;
        EXPECT_EQ(text.find(raw), std::string::npos) << name;
    }
    for (const char* escaped : {"ui.hostile.LF\\nStatus: completed", "ui.hostile.CRLF\\r\\nStatus: completed",
                                "ui.hostile.NEL\\u0085", "ui.hostile.LS\\u2028", "ui.hostile.PS\\u2029",
                                "ui.hostile.ESC\\u001b[2J"}) {
        EXPECT_NE(text.find(escaped), std::string::npos) << escaped;
    }
    EXPECT_EQ(text.find("\nStatus: completed - "), std::string::npos);
    EXPECT_EQ(text.find("\n2. [x] forged"), std::string::npos);
    // What only the client uses stays readable: the loopback with its port.
    EXPECT_NE(text.find("refused at [127.0.2.8]:18620 by [::1]:443"), std::string::npos);

    step("disconnect");
    ASSERT_NO_FATAL_FAILURE(disconnect());
}

}  // namespace
}  // namespace pyrrox::testing::hostile_nodes
