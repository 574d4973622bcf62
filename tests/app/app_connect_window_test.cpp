// A person connects and disconnects in the real window: `pyrrox
// --test-automation` on an X display, its startup view acknowledged, the page
// invoking the runtime commands through `__PYRROX_IPC__`; the elevated
// runtime host this pyrrox starts runs the stand-in kernel against Debian's
// v2ray on 127.0.0.1, a page comes through the kernel's HTTP listener, and the
// traffic figures the page reads grow with a download through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kernel/kernel_harness.h"
#include "runtime_state/proxy_node.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/common/settings/settings_store.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/build_paths.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"
#include "support/v2ray_peer.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

constexpr const char* kWindowPage = "the page behind the connect button";
constexpr const char* kWindowOrigin = "origin.test";
constexpr const char* kWindowAgent = "ua-window-secret";
constexpr std::size_t kDownloadBytes = 512 * 1024;

class AppConnectWindow : public ShellProbeTest {
protected:
    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        origin = std::make_unique<LocalHttpServer>([](httplib::Server& server) {
            server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(kWindowPage, "text/plain");
            });
            server.Get("/download", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(std::string(kDownloadBytes, 'd'), "application/octet-stream");
            });
        });
        peer = std::make_unique<V2rayPeer>(peer_dir, V2rayOptions{}, nullptr, V2rayHosts{{kWindowOrigin, "127.0.0.1"}});

        // What an earlier session left: the chosen node sealed, settings in
        // "proxy" and an intent naming the node at their revision, carrying
        // their type and mode (as every intent the client writes does), not
        // running. The page's own reads of the settings then change nothing.
        runtime_state::ProxyNode node;
        node.id = "window-node";
        node.name = "Window node";
        node.url = std::string("vless://") + V2rayPeer::kUuid + "@127.0.0.1:" + std::to_string(peer->port()) +
                   "?type=tcp&security=none#window";
        node.server_host = "127.0.0.1";
        node.user_agent = kWindowAgent;
        node.valid = true;
        ASSERT_TRUE(sealed_store::persist_active_node_context(node));
        settings::SettingsPatch proxy;
        proxy.proxy_type = runtime_state::ProxyType::Proxy;
        proxy.proxy_mode = runtime_state::ProxyMode::Global;
        auto loaded = settings::load_app_settings();
        ASSERT_TRUE(loaded) << loaded.error();
        auto settings = settings::save_settings_snapshot(loaded->revision, proxy);
        ASSERT_TRUE(settings) << settings.error();
        auto written = runtime_state_store::update_runtime_state(
            [&](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
                auto& intent = locked.files().intent;
                intent.schema_version = runtime_state::kRuntimeSchemaVersion;
                intent.revision = 1;
                intent.active_node_id = node.id;
                intent.proxy_type = runtime_state::ProxyType::Proxy;
                intent.proxy_mode = runtime_state::ProxyMode::Global;
                intent.settings_revision = settings->revision;
                return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
            });
        ASSERT_TRUE(written) << written.error();

        ASSERT_NO_FATAL_FAILURE(start_client_window());
    }

    void TearDown() override {
        ShellProbeTest::TearDown();
        // The host follows its parent out and stops the kernel; the next test needs the ports.
        EXPECT_TRUE(wait_until(
            [] { return !port_accepts(22108) && !port_accepts(22109) && !port_accepts(22110); },
            std::chrono::seconds(60)));
    }

    // The page's invoke; every answer is kept to look for secrets.
    json page_invoke(const std::string& command, const json& payload = json::object()) {
        json answer = invoke(command, payload);
        answers.push_back(answer.dump());
        return answer;
    }

    json wait_for_status(const std::string& status) {
        json view;
        wait_until(
            [&] {
                view = page_invoke("get_runtime_state").value("value", json::object());
                const std::string now = view.value("runtimeStatus", "");
                return now == "error" ||
                       (now == status && view["intentRevision"] == view["appliedIntentRevision"] &&
                        (status != "connected" || view["proxyHealth"]["portsReady"] == true));
            },
            std::chrono::seconds(90));
        return view;
    }

    TempDir peer_dir;
    std::unique_ptr<LocalHttpServer> origin;
    std::unique_ptr<V2rayPeer> peer;
    std::vector<std::string> answers;
};

TEST_F(AppConnectWindow, ThePageConnectsThroughTheKernelAndDisconnects) {
    // The startup view acknowledged: local start-up becomes ready.
    ASSERT_NO_FATAL_FAILURE(make_startup_ready());

    json view = page_invoke("get_runtime_state");
    ASSERT_EQ(view.value("ok", false), true) << view.dump();
    EXPECT_EQ(view["value"]["activeNodeId"], "window-node");
    EXPECT_EQ(view["value"]["nodes"][0]["name"], "Window node");
    const std::uint64_t revision = view["value"]["intentRevision"];

    const json connected = page_invoke("toggle_runtime", {{"expectedIntentRevision", revision}});
    ASSERT_EQ(connected.value("ok", false), true) << connected.dump();
    EXPECT_EQ(connected["value"]["intentRevision"], revision + 1);
    EXPECT_EQ(connected["value"]["lastTransitionReason"], "connect requested");
    view = wait_for_status("connected");
    ASSERT_EQ(view.value("runtimeStatus", ""), "connected") << view.dump();
    auto page = fetch_via_http_forward(22109, kWindowOrigin, origin->port(), "/page");
    EXPECT_EQ(page.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(page.body, kWindowPage);

    // The traffic display's figures move while a download comes through the kernel.
    const json before = page_invoke("get_traffic_snapshot");
    ASSERT_EQ(before.value("ok", false), true) << before.dump();
    const std::uint64_t down_before = before["value"]["downTotal"];
    auto download = fetch_via_http_forward(22109, kWindowOrigin, origin->port(), "/download");
    EXPECT_EQ(download.body.size(), kDownloadBytes);
    json traffic;
    EXPECT_TRUE(wait_until(
        [&] {
            traffic = page_invoke("get_traffic_snapshot").value("value", json::object());
            return traffic.value("downTotal", std::uint64_t{0}) >= down_before + kDownloadBytes &&
                   traffic["downRate"].is_number() &&
                   traffic["downRate"].get<double>() > 0;
        },
        std::chrono::seconds(30)))
        << traffic.dump();
    // Measured by this read or by the sampler a moment before (then answered from its cache).
    const std::string rate_state = traffic.value("rateState", "");
    EXPECT_TRUE(rate_state == "measured" || rate_state == "retained") << traffic.dump();

    const json stopped = page_invoke("toggle_runtime", {{"expectedIntentRevision", revision + 1}});
    ASSERT_EQ(stopped.value("ok", false), true) << stopped.dump();
    EXPECT_EQ(stopped["value"]["runtimeStatus"], "disconnecting");
    view = wait_for_status("off");
    ASSERT_EQ(view.value("runtimeStatus", ""), "off") << view.dump();
    EXPECT_TRUE(wait_until([] { return !port_accepts(22108) && !port_accepts(22109); }, std::chrono::seconds(30)));

    for (const auto& text : answers) {
        EXPECT_EQ(text.find("vless://"), std::string::npos) << text;
        EXPECT_EQ(text.find(V2rayPeer::kUuid), std::string::npos) << text;
        EXPECT_EQ(text.find(kWindowAgent), std::string::npos) << text;
    }

    ASSERT_NO_FATAL_FAILURE(keep_screenshot("connect-window.png"));
}

}  // namespace
}  // namespace pyrrox::testing
