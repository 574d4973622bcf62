// The traffic-target DNS section over the live capture report of a real run:
// the stand-in kernel with Debian's v2ray as the node on 127.0.0.2, fetches
// through both listeners to a loopback server by names only v2ray answers,
// and a last one after v2ray stopped, whose refused dial names the node. The
// node's pinned address is left out of the ordinary targets; sing-box's lines
// name no route, so the route check has no samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log_files.h"
#include "kernel/kernel_harness.h"
#include "services/diagnostics/log_evidence/live_capture_report.h"
#include "services/diagnostics/sections/traffic_target_dns_section.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"

namespace pyrrox::diagnostic_sections {
namespace traffic_target_dns_kernel_test {

namespace harness = ::pyrrox::testing;
using diagnostic_model::DiagnosticStatus;
using harness::Document;
using Texts = std::vector<std::string>;

constexpr const char* kNodeAddress = "127.0.0.2";

Texts top_values(const json::Value& top) {
    Texts values;
    for (const auto& entry : top) values.push_back(entry["value"].get<std::string>());
    return values;
}

bool holds(const Texts& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(TrafficTargetDnsStandIn, TheNodesPinnedAddressIsOnlyAnExcludedHit) {
    harness::TempMachine machine;
    harness::TempDir dir;
    harness::LocalHttpServer origin([](httplib::Server& server) {
        server.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
    });
    harness::V2rayOptions options;
    options.listen = kNodeAddress;
    auto node = std::make_unique<harness::V2rayPeer>(
        dir, options, nullptr, harness::V2rayHosts{{"origin.test", "127.0.0.1"}, {"refused.test", "127.0.0.1"}});

    const std::uint16_t socks = harness::free_port(), http = harness::free_port();
    Document vless = harness::vless_outbound(node->port(), false, false);
    vless["server"] = kNodeAddress;
    Document outbounds = Document::array({{{"tag", "direct"}, {"type", "direct"}}, vless});
    Document rules = Document::array({{{"ip_cidr", {"127.0.0.1/32"}}, {"outbound", "direct"}}});
    Document document = harness::listener_document(dir, socks, http, outbounds, rules, "selected-proxy", "trace");
    // The launch's capture log files lie in the client's log folder.
    const auto log_folder = log_files::log_directory().value();
    std::filesystem::create_directories(log_folder);
    const std::string log = (log_folder / "sing-box-diagnostic-process-launch-1.log").string();
    document["log"] = {{"level", "trace"}, {"output", log}, {"timestamp", true}};
    {
        harness::RunningKernel kernel(dir, document, socks);
        EXPECT_EQ(harness::fetch_via_socks(socks, "origin.test", origin.port(), "/").body, "hello");
        EXPECT_EQ(harness::fetch_via_http_connect(http, "origin.test", origin.port(), "/").body, "hello");
        node.reset();
        EXPECT_EQ(harness::fetch_via_socks(socks, "refused.test", origin.port(), "/").body, "");
        ASSERT_TRUE(harness::wait_until(
            [&] {
                return harness::read_file(log).find(std::string("dial tcp ") + kNodeAddress + ":") !=
                       std::string::npos;
            },
            std::chrono::seconds(10)))
            << harness::read_file(log);
        ASSERT_EQ(kernel.stop(), 0) << kernel.err();
    }

    kernel_live_capture::KernelDiagnosticLaunch launch;
    launch.launch_id = "launch-1";
    launch.launch_at = "2026-12-28T10:22:01.000+00:00";
    launch.proxy_type = "Proxy";
    launch.proxy_mode = "Rule";
    launch.node_name = "node";
    launch.attached = true;
    launch.access_log = (log_folder / "sing-box-diagnostic-access-launch-1.log").string();
    launch.error_log = (log_folder / "sing-box-diagnostic-error-launch-1.log").string();
    launch.process_log = log;
    kernel_live_capture::KernelDiagnosticLogState state;
    state.started_at = "2026-12-28T10:22:00.000+00:00";
    state.reason = "diagnostics";
    state.owner_pid = 1;
    state.launches = {launch};
    state.launch_count = 1;
    state.attached_launch_count = 1;
    state.access_log = launch.access_log;
    state.error_log = launch.error_log;
    state.process_log = log;

    diagnostic_model::RunnerInput input;
    input.sing_box_diagnostic_logs = diagnostic_log_evidence::build_live_capture_report(state);
    ASSERT_EQ(input.sing_box_diagnostic_logs["captured"], true) << input.sing_box_diagnostic_logs.dump();
    input.after_runtime = {{"nodeConnectState", {{"pinnedEndpointIp", kNodeAddress}}}};
    const auto section = build_traffic_target_dns_section(input);
    ASSERT_EQ(section.items.size(), 2u);

    const json::Value& resolve = section.items[0].details;
    EXPECT_EQ(resolve["captured"], true);
    EXPECT_EQ(resolve["excludedPinnedEndpointIp"], kNodeAddress);
    EXPECT_GT(resolve["excludedNodeConnectHits"].get<std::uint64_t>(), 0u) << resolve.dump();
    const Texts domains = top_values(resolve["ordinaryDomainTop"]);
    for (const char* name : {"origin.test", "refused.test"}) EXPECT_TRUE(holds(domains, name)) << resolve.dump();
    const Texts addresses = top_values(resolve["ordinaryIpTop"]);
    EXPECT_TRUE(holds(addresses, "127.0.0.1")) << resolve.dump();
    EXPECT_FALSE(holds(addresses, kNodeAddress)) << resolve.dump();
    // Nowhere but as the exclusion itself: no sample of either check names it.
    for (const auto& check : section.items) {
        for (const char* key : {"samples", "errorSamples"}) {
            EXPECT_EQ(check.details[key].dump().find(kNodeAddress), std::string::npos) << check.details[key].dump();
        }
    }

    const auto& route = section.items[1];
    EXPECT_EQ(route.status, DiagnosticStatus::Limited);
    EXPECT_EQ(route.message, "No ordinary target route samples were visible in the captured Kernel log window");
    EXPECT_EQ(route.details["routeSampleCount"], 0u);
    EXPECT_EQ(route.details["confidence"], "medium");
}

}  // namespace traffic_target_dns_kernel_test
}  // namespace pyrrox::diagnostic_sections
