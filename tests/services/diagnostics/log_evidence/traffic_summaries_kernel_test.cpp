// The two traffic summaries over a live capture report of a real run: the
// stand-in kernel with Debian's v2ray as the node on 127.0.0.2 (an address the
// clients on 127.0.0.1 never have), fetches through both listeners to loopback
// servers and to names only v2ray answers, one of them lasting over a second,
// and a last one after v2ray stopped, whose refused dial names the node.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "foundation/log_files.h"
#include "kernel/kernel_harness.h"
#include "services/diagnostics/log_evidence/live_capture_report.h"
#include "services/diagnostics/log_evidence/media_summary.h"
#include "services/diagnostics/log_evidence/traffic_target_dns.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

namespace harness = ::pyrrox::testing;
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

// A capture log file's path in the client's log folder, as its launches name them.
std::string capture_log(const std::string& name) {
    const auto folder = log_files::log_directory().value();
    // create_directories is no error on a folder that exists, so each call may run it; the kernel
    // is later told to open its log file here.
    std::filesystem::create_directories(folder);
    return (folder / ("sing-box-diagnostic-" + name)).string();
}

// The access and error paths are mere names derived from the launch id, and nothing in this test
// writes to them. The log argument is the one path that can lead to a real file.
kernel_live_capture::KernelDiagnosticLaunch launch_of(std::string id, const std::string& log, bool attached) {
    kernel_live_capture::KernelDiagnosticLaunch launch;
    // After this move id is spent, which is why the file names below are built from
    // launch.launch_id.
    launch.launch_id = std::move(id);
    launch.launch_at = "2026-12-28T10:22:01.000+00:00";
    launch.proxy_type = "Proxy";
    launch.proxy_mode = "Rule";
    launch.node_name = "node";
    launch.attached = attached;
    launch.access_log = capture_log("access-" + launch.launch_id + ".log");
    launch.error_log = capture_log("error-" + launch.launch_id + ".log");
    launch.process_log = log;
    return launch;
}

// Runs a real kernel first, waits until its log holds the two kinds of line the checks depend on,
// stops it, and then builds one report from that log for both summaries.
TEST(TrafficSummariesStandIn, ANodeOnItsOwnAddressIsExcludedAndTheRestCounted) {
    harness::TempMachine machine;
    harness::TempDir dir;
    harness::LocalHttpServer origin([](httplib::Server& server) {
        server.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
        server.Get("/slow", [](const httplib::Request&, httplib::Response& r) {
            // The peer's own pace: the kernel then writes the connection's age in seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            r.set_content("slow", "text/plain");
        });
    });
    harness::V2rayOptions options;
    options.listen = kNodeAddress;
    auto node = std::make_unique<harness::V2rayPeer>(
        dir, options, nullptr, harness::V2rayHosts{{"origin.test", "127.0.0.1"}, {"slow.test", "127.0.0.1"},
                                                   {"refused.test", "127.0.0.1"}});

    std::uint16_t socks = harness::free_port(), http = harness::free_port();
    Document vless = harness::vless_outbound(node->port(), false, false);
    vless["server"] = kNodeAddress;
    Document outbounds = Document::array({{{"tag", "direct"}, {"type", "direct"}}, vless});
    Document rules = Document::array({{{"ip_cidr", {"127.0.0.1/32"}}, {"outbound", "direct"}}});
    Document document = harness::listener_document(dir, socks, http, outbounds, rules, "selected-proxy", "trace");
    const std::string log = capture_log("process-launch-1.log");
    // Replaces the document's log section, so that the trace lines land in the very file that the
    // launch record names as its process log.
    document["log"] = {{"level", "trace"}, {"output", log}, {"timestamp", true}};
    {
        harness::RunningKernel kernel(dir, document, socks);
        EXPECT_EQ(harness::fetch_via_socks(socks, "127.0.0.1", origin.port(), "/").body, "hello");
        EXPECT_EQ(harness::fetch_via_http_connect(http, "127.0.0.1", origin.port(), "/").body, "hello");
        EXPECT_EQ(harness::fetch_via_socks(socks, "origin.test", origin.port(), "/").body, "hello");
        EXPECT_EQ(harness::fetch_via_http_connect(http, "slow.test", origin.port(), "/slow").body, "slow");
        // Has to come after the proxied fetches that expect a body and before the refused one:
        // from here on nothing listens on the node's address, and the next fetch gets an empty
        // body.
        node.reset();
        EXPECT_EQ(harness::fetch_via_socks(socks, "refused.test", origin.port(), "/").body, "");
        ASSERT_TRUE(harness::wait_until(
            [&] {
                const std::string text = harness::read_file(log);
                return text.find(std::string("dial tcp ") + kNodeAddress + ":") != std::string::npos &&
                       std::regex_search(text, std::regex(R"(\[[0-9]+ [0-9]+\.[0-9]+s\])"));
            },
            std::chrono::seconds(10)))
            << harness::read_file(log);
        // The kernel is stopped before the report is built, so the log no longer grows while it is
        // read.
        ASSERT_EQ(kernel.stop(), 0) << kernel.err();
    }

    kernel_live_capture::KernelDiagnosticLogState state;
    state.started_at = "2026-12-28T10:22:00.000+00:00";
    state.reason = "manual-diagnostics";
    state.owner_pid = 1;
    // Two launches of which one is attached; the second has an empty process log path. The counts
    // below are set by hand and have to agree with this list.
    state.launches = {launch_of("launch-1", log, true), launch_of("launch-2", "", false)};
    state.launch_count = 2;
    state.attached_launch_count = 1;
    state.access_log = state.launches[0].access_log;
    state.error_log = state.launches[0].error_log;
    state.process_log = log;
    const json::Value report = build_live_capture_report(state);

    // No fetch asks for node.test, so the hits expected below come from the pinned address.
    const json::Value context = {{"nodeConnectState", {{"domain", "node.test"}, {"pinnedEndpointIp", kNodeAddress}}}};
    const json::Value summary = summarize_traffic_target_dns(context, report);
    // Only a lower bound, because the number of lines that name the node depends on the kernel's
    // logging.
    EXPECT_GT(summary["excludedNodeConnectHits"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(summary["excludedPinnedEndpointIp"], kNodeAddress);
    const Texts addresses = top_values(summary["resolve"]["ordinaryIpTop"]);
    EXPECT_TRUE(holds(addresses, "127.0.0.1")) << summary.dump();
    EXPECT_FALSE(holds(addresses, kNodeAddress)) << summary.dump();
    const Texts domains = top_values(summary["resolve"]["ordinaryDomainTop"]);
    for (const char* name : {"origin.test", "slow.test", "refused.test"})
        EXPECT_TRUE(holds(domains, name)) << name << " " << summary.dump();
    // The wait above made sure that an age in seconds is in the log, so this loop really tests
    // that such a text, with its dot, is not taken for a domain.
    for (const std::string& name : domains) EXPECT_TRUE(name.ends_with(".test")) << name;  // no age ("1.10s")
    const json::Value& route = summary["route"];
    // The kernel's lines give resolve evidence but no route samples, yet the observation time
    // below is still filled in from them.
    for (const char* key : {"routeSampleCount", "proxyRouteCount", "directRouteCount", "blockedRouteCount"})
        EXPECT_EQ(route[key], 0u) << key;
    EXPECT_FALSE(route["firstObservedAt"].is_null());
    // Without the exclusions the node's address is an ordinary one: the refused dial was read.
    EXPECT_TRUE(holds(top_values(summarize_traffic_target_dns(json::Value::object(), report)["resolve"]["ordinaryIpTop"]),
                      kNodeAddress));

    const json::Value media = summarize_media_evidence(report);
    EXPECT_EQ(media["prepared"], true);
    EXPECT_EQ(media["captured"], true);
    EXPECT_EQ(media["launchCount"], 2u);
    EXPECT_EQ(media["attachedLaunchCount"], 1u);
    // Stops the test on a wrong size, since the loop below indexes both lists together.
    ASSERT_EQ(media["launches"].size(), state.launches.size());
    for (std::size_t i = 0; i < state.launches.size(); ++i)
        EXPECT_EQ(media["launches"][i]["launchId"], state.launches[i].launch_id);
    // The run touched just loopback addresses and .test names, so any count above zero here would
    // be a false media hit.
    for (const char* key : {"mediaDomainHitCount", "youtubeEntryCount", "mediaRequestCount", "mediaErrorLikeCount",
                            "mediaCarrierConnectionAttemptCount", "mediaRequestIdCount"})
        EXPECT_EQ(media["media"][key], 0u) << key;
    EXPECT_EQ(media["media"]["samples"], json::Value::array());
    EXPECT_EQ(media["uniqueMediaRequestIdCount"], 0u);
    EXPECT_EQ(media["carrier"]["churnSuspected"], false);
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
