// A person picks and switches nodes in the real window: `pyrrox
// --test-automation` on an X display, the page handing over two nodes (two
// v2ray servers on 127.0.0.1, each resolving only its own origin name),
// choosing the first, connecting, switching to the second while connected,
// then turning the connection type to TUN in the settings and connecting
// again. The elevated runtime host this pyrrox starts runs the stand-in
// kernel; pages come through the kernel's listeners; nothing is left behind.
#include <gtest/gtest.h>


#include "kernel/kernel_harness.h"
#include "runtime_state/proxy_node.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/settings/settings_store.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/build_paths.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

constexpr const char* kOriginPage = "the page behind the node switch";
constexpr const char* kAgent = "ua-switch-secret";

json node_json(const std::string& id, const std::string& name, std::uint16_t port) {
    runtime_state::ProxyNode node;
    node.id = id;
    node.name = name;
    node.url = std::string("vless://") + V2rayPeer::kUuid + "@127.0.0.1:" + std::to_string(port) +
               "?type=tcp&security=none#" + id;
    node.server_host = "127.0.0.1";
    node.user_agent = kAgent;
    node.valid = false;  // the client decides
    return json::parse(node.serialize());
}

class AppNodeSwitchWindow : public ShellProbeTest {
protected:
    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        origin = std::make_unique<LocalHttpServer>([](httplib::Server& server) {
            server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(kOriginPage, "text/plain");
            });
        });
        peer_a = std::make_unique<V2rayPeer>(dir_a, V2rayOptions{}, nullptr, V2rayHosts{{"a.test", "127.0.0.1"}});
        peer_b = std::make_unique<V2rayPeer>(dir_b, V2rayOptions{}, nullptr, V2rayHosts{{"b.test", "127.0.0.1"}});

        // Settings in "proxy"; an intent at their revision, no node chosen yet.
        settings::SettingsPatch proxy;
        proxy.proxy_type = runtime_state::ProxyType::Proxy;
        auto saved = settings::save_settings_snapshot(settings::load_app_settings().value().revision, proxy);
        ASSERT_TRUE(saved) << saved.error();
        auto written = runtime_state_store::update_runtime_state(
            [&](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
                auto& intent = locked.files().intent;
                intent.schema_version = runtime_state::kRuntimeSchemaVersion;
                intent.revision = 1;
                intent.proxy_type = runtime_state::ProxyType::Proxy;
                intent.proxy_mode = runtime_state::ProxyMode::Global;
                intent.settings_revision = saved->revision;
                return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
            });
        ASSERT_TRUE(written) << written.error();
        before = take_machine_picture();

        ASSERT_NO_FATAL_FAILURE(start_client_window());
    }

    void TearDown() override {
        ShellProbeTest::TearDown();
        EXPECT_TRUE(wait_until(
            [] { return !port_accepts(22108) && !port_accepts(22109) && !port_accepts(22110); },
            std::chrono::seconds(60)));
        // The host follows its parent out; then the machine is as it was.
        EXPECT_TRUE(wait_until(
            [] {
                auto owner = runtime_host_presence::probe_current_user_host_owner();
                return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
            },
            std::chrono::seconds(60)));
        auto left = find_residues(before, {build_dir(), pyrrox_executable()});
        // The host here was started by a pyrrox the web driver launched: this
        // test's machine cannot ask for that process's exit, so its marker is
        // unverifiable rather than dead. Every other residue still counts.
        std::erase_if(left, [](const std::string& residue) {
            return residue.starts_with("runtime host marker: unverifiable(");
        });
        EXPECT_TRUE(left.empty()) << describe_residues(left);
    }

    json page_invoke(const std::string& command, const json& payload = json::object()) {
        json answer = invoke(command, payload);
        answers.push_back(answer.dump());
        return answer;
    }

    json value_of(const std::string& command, const json& payload = json::object()) {
        json answer = page_invoke(command, payload);
        EXPECT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump();
        return answer.value("value", json::object());
    }

    // The state once the host applied the newest intent in `status` on `node`.
    json wait_for_state(const std::string& status, const std::string& type, const std::string& node) {
        json view;
        wait_until(
            [&] {
                view = value_of("get_runtime_state");
                const std::string now = view.value("runtimeStatus", "");
                return now == "error" ||
                       (now == status && view["intentRevision"] == view["appliedIntentRevision"] &&
                        view.value("proxyType", "") == type && view["activeNodeId"] == node &&
                        (status != "connected" || view["proxyHealth"]["portsReady"] == true));
            },
            std::chrono::seconds(90));
        return view;
    }

    TempDir dir_a;
    TempDir dir_b;
    std::unique_ptr<LocalHttpServer> origin;
    std::unique_ptr<V2rayPeer> peer_a;
    std::unique_ptr<V2rayPeer> peer_b;
    MachinePicture before;
    std::vector<std::string> answers;
};

TEST_F(AppNodeSwitchWindow, ThePageSelectsConnectsSwitchesAndTurnsToTun) {
    ASSERT_NO_FATAL_FAILURE(make_startup_ready());

    // The list the page fetched, under the current session operation.
    const json epoch = value_of("get_session_operation_epoch");
    const json applied = value_of("apply_nodes", {{"nodes", json::array({node_json("node-a", "Node A", peer_a->port()),
                                                                          node_json("node-b", "Node B", peer_b->port())})},
                                                   {"authEpoch", 0},
                                                   {"sessionOperationEpoch", epoch}});
    ASSERT_EQ(applied["committed"], true) << applied.dump();
    ASSERT_EQ(applied["runtimeState"]["nodes"].size(), 2u);
    EXPECT_EQ(applied["runtimeState"]["nodes"][1]["valid"], true);

    json view = value_of("select_node", {{"nodeId", "node-a"}});
    EXPECT_EQ(view["activeNodeId"], "node-a");
    EXPECT_EQ(view["runtimeStatus"], "off");

    const std::uint64_t revision = view["intentRevision"];
    view = value_of("toggle_runtime", {{"expectedIntentRevision", revision}});
    EXPECT_EQ(view["lastTransitionReason"], "connect requested");
    view = wait_for_state("connected", "proxy", "node-a");
    ASSERT_EQ(view.value("runtimeStatus", ""), "connected") << view.dump();
    EXPECT_EQ(fetch_via_http_forward(22109, "a.test", origin->port(), "/page").body, kOriginPage);

    // While connected: "switching" at once, then connected through B, which
    // alone resolves b.test.
    view = value_of("switch_node", {{"nodeId", "node-b"}, {"operationId", "switch-1"}});
    EXPECT_EQ(view["runtimeStatus"], "switching");
    EXPECT_EQ(view["activeNodeId"], "node-b");
    view = wait_for_state("connected", "proxy", "node-b");
    ASSERT_EQ(view.value("runtimeStatus", ""), "connected") << view.dump();
    auto through_b = fetch_via_http_forward(22109, "b.test", origin->port(), "/page");
    EXPECT_EQ(through_b.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(through_b.body, kOriginPage);

    // Off, then TUN in the settings, and the next connect goes through TUN.
    view = value_of("toggle_runtime", {{"expectedIntentRevision", view["intentRevision"]}});
    view = wait_for_state("off", "proxy", "node-b");
    ASSERT_EQ(view.value("runtimeStatus", ""), "off") << view.dump();
    const json settings = value_of("get_settings");
    const json committed =
        value_of("commit_settings", {{"expectedRevision", settings["revision"]}, {"patch", {{"proxyType", "tun"}}}});
    EXPECT_EQ(committed["revision"], settings["revision"].get<std::uint64_t>() + 1);
    EXPECT_EQ(committed["settings"]["proxyType"], "tun");
    view = value_of("get_runtime_state");
    EXPECT_EQ(view["proxyType"], "tun");
    view = value_of("toggle_runtime", {{"expectedIntentRevision", view["intentRevision"]}});
    view = wait_for_state("connected", "tun", "node-b");
    ASSERT_EQ(view.value("runtimeStatus", ""), "connected") << view.dump();
    EXPECT_EQ(fetch_via_socks(22108, "b.test", origin->port(), "/page").body, kOriginPage);

    view = value_of("toggle_runtime", {{"expectedIntentRevision", view["intentRevision"]}});
    view = wait_for_state("off", "tun", "node-b");
    ASSERT_EQ(view.value("runtimeStatus", ""), "off") << view.dump();
    EXPECT_TRUE(wait_until([] { return !port_accepts(22108) && !port_accepts(22109); }, std::chrono::seconds(30)));

    for (const auto& text : answers) {
        EXPECT_EQ(text.find("vless://"), std::string::npos) << text;
        EXPECT_EQ(text.find(V2rayPeer::kUuid), std::string::npos) << text;
        EXPECT_EQ(text.find(kAgent), std::string::npos) << text;
    }
    ASSERT_NO_FATAL_FAILURE(keep_screenshot("node-switch-window.png"));
}

}  // namespace
}  // namespace pyrrox::testing
