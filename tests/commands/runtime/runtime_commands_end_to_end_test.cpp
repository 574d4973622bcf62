// The runtime commands end to end: the dispatcher on the recording shell in a
// program of its own (the runtime host's parent), the built runtime host, the
// stand-in kernel from the build's binaries folder and Debian's v2ray on
// 127.0.0.1, on a temporary machine. A page comes through the kernel's HTTP
// listener; the disconnect leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "kernel/kernel_harness.h"
#include "platform/sim/process_journal.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/common/settings/settings_store.h"
#include "services/network/system_proxy/proxy_values.h"
#include "probe_runtime_teardown.h"
#include "runtime_command_fixture.h"
#include "support/build_paths.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

namespace pyrrox::commands::runtime {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kEndToEndPage = "the page the runtime commands reached";
constexpr const char* kEndToEndOrigin = "origin.test";
constexpr const char* kEndToEndAgent = "ua-end-to-end-secret";

class RuntimeCommandsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        origin = std::make_unique<pyrrox::testing::LocalHttpServer>([](httplib::Server& server) {
            server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(kEndToEndPage, "text/plain");
            });
        });
        peer = std::make_unique<pyrrox::testing::V2rayPeer>(dir, pyrrox::testing::V2rayOptions{}, nullptr,
                                                            pyrrox::testing::V2rayHosts{{kEndToEndOrigin, "127.0.0.1"}});
        node.id = "end-to-end-node";
        node.name = "Loopback node";
        node.url = std::string("vless://") + pyrrox::testing::V2rayPeer::kUuid +
                   "@127.0.0.1:" + std::to_string(peer->port()) + "?type=tcp&security=none#end-to-end";
        node.server_host = "127.0.0.1";
        node.user_agent = kEndToEndAgent;
        node.valid = true;
        before = pyrrox::testing::take_machine_picture();
    }

    void TearDown() override {
        if (probe) {
            probe->write_line("exit");
            probe->finish();
        }
        // Nothing this test started outlives it, whatever failed.
        testing_support::end_started_hosts_and_kernels();
    }

    static fs::path build() { return pyrrox::testing::build_dir(); }

    // The answer of one command: ok and its JSON, or the failure text.
    std::pair<bool, std::string> command(const std::string& name, const json& payload = json::object()) {
        probe->write_line(name + " " + payload.dump());
        std::string line = probe->read_line();
        answers.push_back(line);
        if (line.starts_with("ok ")) return {true, line.substr(3)};
        return {false, line};
    }

    json state() {
        auto [ok, body] = command("get_runtime_state");
        EXPECT_TRUE(ok) << body;
        return ok ? json::parse(body) : json::object();
    }

    bool wait_for(const std::string& status, const std::string& type) {
        return pyrrox::testing::wait_until(
            [&] {
                json view = state();
                if (view.value("runtimeStatus", "") == "error") return true;
                return view.value("runtimeStatus", "") == status && view.value("proxyType", "") == type &&
                       view["intentRevision"] == view["appliedIntentRevision"] &&
                       (status != "connected" || view["proxyHealth"]["portsReady"] == true);
            },
            90s) &&
               state().value("runtimeStatus", "") == status;
    }

    std::vector<std::string> events() {
        probe->write_line("events");
        std::vector<std::string> payloads;
        for (const auto& payload : json::parse(probe->read_line())) payloads.push_back(payload.get<std::string>());
        return payloads;
    }

    // No text the page received carries the node's link, its UUID or its user agent.
    void expect_nothing_secret(const std::vector<std::string>& texts) {
        for (const auto& text : texts) {
            EXPECT_EQ(text.find("vless://"), std::string::npos) << text;
            EXPECT_EQ(text.find(pyrrox::testing::V2rayPeer::kUuid), std::string::npos) << text;
            EXPECT_EQ(text.find(kEndToEndAgent), std::string::npos) << text;
            EXPECT_EQ(text.find("\"serverHost\":\""), std::string::npos) << text;
        }
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::TempDir dir;
    std::unique_ptr<pyrrox::testing::LocalHttpServer> origin;
    std::unique_ptr<pyrrox::testing::V2rayPeer> peer;
    runtime_state::ProxyNode node;
    pyrrox::testing::MachinePicture before;
    std::unique_ptr<pyrrox::testing::PipedProcess> probe;
    std::vector<std::string> answers;
};

TEST_F(RuntimeCommandsEndToEnd, TheDispatcherConnectsSwitchesToTunAndDisconnectsLeavingNothing) {
    // A sealed node and an intent naming it, as an earlier session left them;
    // the intent carries the settings' revision, so startup recovery keeps it.
    // The settings say "proxy": a press connects with them.
    ASSERT_TRUE(sealed_store::persist_active_node_context(node));
    settings::SettingsPatch proxy;
    proxy.proxy_type = runtime_state::ProxyType::Proxy;
    const auto settings = settings::save_settings_snapshot(settings::load_app_settings().value().revision, proxy);
    ASSERT_TRUE(settings) << settings.error();
    testing_support::change_state_files([&](runtime_state::RuntimeIntentV2& intent, runtime_state::RuntimeSnapshotV2&) {
        intent.active_node_id = node.id;
        intent.proxy_type = runtime_state::ProxyType::Proxy;
        intent.proxy_mode = runtime_state::ProxyMode::Global;
        intent.settings_revision = settings->revision;
    });
    const std::uint64_t r = testing_support::intent_on_disk().revision;
    probe = std::make_unique<pyrrox::testing::PipedProcess>((build() / "runtime_commands_probe").string(),
                                                            std::vector<std::string>{},
                                                            machine.elevated_environment());

    json view = state();
    EXPECT_EQ(view["activeNodeId"], node.id);
    ASSERT_EQ(view["nodes"].size(), 1u);
    EXPECT_EQ(view["nodes"][0]["name"], "Loopback node");
    EXPECT_EQ(view["runtimeStatus"], "off");

    // Connect: the answer names the next revision; the page first saw "preparing".
    auto [connected, connect_answer] = command("toggle_runtime", json{{"expectedIntentRevision", r}});
    ASSERT_TRUE(connected) << connect_answer;
    EXPECT_EQ(json::parse(connect_answer)["intentRevision"], r + 1);
    auto sent = events();
    ASSERT_GE(sent.size(), 3u);  // get_runtime_state, then the two publications
    auto staged = json::parse(sent[1]);
    EXPECT_EQ(staged["runtimeStatus"], "preparing");
    EXPECT_EQ(staged["lastTransitionReason"], "connect requested");
    ASSERT_TRUE(wait_for("connected", "proxy")) << state().dump();
    auto page = pyrrox::testing::fetch_via_http_forward(22109, kEndToEndOrigin, origin->port(), "/page");
    EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(page.body, kEndToEndPage);

    // TUN: the next revision, applied; the page through the SOCKS listener.
    auto [tun, tun_answer] = command("connect_tun");
    ASSERT_TRUE(tun) << tun_answer;
    EXPECT_EQ(json::parse(tun_answer)["intentRevision"], r + 2);
    ASSERT_TRUE(wait_for("connected", "tun")) << state().dump();
    auto via_socks = pyrrox::testing::fetch_via_socks(22108, kEndToEndOrigin, origin->port(), "/page");
    EXPECT_EQ(via_socks.body, kEndToEndPage) << via_socks.status_line;

    // Disconnect: off, the host leaves, nothing left on the machine.
    auto [stopped, stop_answer] = command("disconnect_runtime");
    ASSERT_TRUE(stopped) << stop_answer;
    EXPECT_EQ(json::parse(stop_answer)["runtimeStatus"], "disconnecting");
    ASSERT_TRUE(wait_for("off", "tun")) << state().dump();
    expect_nothing_secret(answers);
    expect_nothing_secret(events());

    probe->write_line("exit");
    EXPECT_EQ(probe->finish(), 0);
    probe.reset();
    testing_support::expect_host_gone_without_residue(before);
}

}  // namespace
}  // namespace pyrrox::commands::runtime
