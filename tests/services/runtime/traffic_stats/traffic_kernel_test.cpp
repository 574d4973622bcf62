// The totals query against the built stand-in kernel on the control API's own
// port, started with a configuration whose secret the client reads where the
// kernel configuration lives: the totals rise with a download through the
// kernel to Debian's v2ray; another secret is refused; no kernel, no answer.
// The sampler measures a download of a few seconds and stops when the runtime
// settles off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "control_api_fixture.h"
#include "foundation/app_paths.h"
#include "kernel/kernel_harness.h"
#include "platform/threads.h"
#include "services/runtime/traffic_stats/traffic_observer.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "services/runtime/traffic_stats/traffic_totals.h"
#include "support/v2ray_peer.h"

namespace pyrrox::traffic_stats {
namespace {

using pyrrox::testing::Document;

constexpr std::uint16_t kKernelControlApiPort = 22110;

// A kernel with a SOCKS listener and the VLESS outbound to `peer_port`, its
// control API on 22110 with `secret`; the same document is saved where the
// client reads the launch's secret.
Document kernel_with_control_api(const pyrrox::testing::TempDir& dir, std::uint16_t socks_port, std::uint16_t peer_port,
                                 const std::string& secret) {
    Document document =
        pyrrox::testing::listener_document(dir, socks_port, pyrrox::testing::free_port(),
                                           Document::array({pyrrox::testing::vless_outbound(peer_port, false, false)}),
                                           Document::array(), "selected-proxy");
    document["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:22110"}, {"secret", secret}}}};
    std::ofstream(app_paths::kernel_config_file().value().string(), std::ios::trunc) << document.dump(2);
    return document;
}

TEST(TrafficTotalsKernel, TheKernelsTotalsRiseWithADownloadAndRefuseAnotherSecret) {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::TempDir dir;
    const std::string body(300 * 1024, 'd');
    pyrrox::testing::LocalHttpServer origin([&](httplib::Server& server) {
        server.Get("/download", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    });
    pyrrox::testing::V2rayPeer peer(dir, {false, false});
    const std::uint16_t socks = pyrrox::testing::free_port();
    pyrrox::testing::RunningKernel kernel(
        dir, kernel_with_control_api(dir, socks, peer.port(), testing_support::kFixtureSecret), kKernelControlApiPort);

    auto before = query_traffic_totals();
    ASSERT_TRUE(before) << before.error();
    auto fetched = pyrrox::testing::fetch_via_socks(socks, "127.0.0.1", origin.port(), "/download");
    ASSERT_TRUE(fetched.connected);
    ASSERT_EQ(fetched.body, body);
    auto after = query_traffic_totals();
    ASSERT_TRUE(after) << after.error();
    EXPECT_GE(after->download_total, before->download_total + body.size());
    EXPECT_GT(after->upload_total, before->upload_total);

    // The client holds another launch's secret: the kernel refuses it.
    testing_support::write_control_api_secret(testing_support::kOtherFixtureSecret);
    auto refused = query_traffic_totals();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "clash api connections status=401");
    EXPECT_EQ(classify_traffic_failure(refused.error()), "stats_http_status_failed");
    EXPECT_FALSE(fetch_kernel_connection_list());
    EXPECT_EQ(kernel.log().find(testing_support::kOtherFixtureSecret), std::string::npos);
}

TEST(TrafficTotalsKernel, WithoutAKernelTheQueryFailsAsARequest) {
    pyrrox::testing::TempMachine machine;
    testing_support::write_control_api_secret(testing_support::kFixtureSecret);
    auto result = query_traffic_totals();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("clash api connections request failed: ")) << result.error();
    EXPECT_EQ(classify_traffic_failure(result.error()), "stats_request_failed") << result.error();
    EXPECT_FALSE(fetch_kernel_connection_list());
}

TEST(TrafficTotalsKernel, TheSamplerMeasuresADownloadAndStopsWhenTheRuntimeSettlesOff) {
    using namespace std::chrono_literals;
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::TempDir dir;
    const std::string body(1024 * 1024, 'm');
    pyrrox::testing::LocalHttpServer origin([&](httplib::Server& server) {
        server.Get("/download", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    });
    pyrrox::testing::V2rayPeer peer(dir, {false, false});
    const std::uint16_t socks = pyrrox::testing::free_port();
    pyrrox::testing::RunningKernel kernel(
        dir, kernel_with_control_api(dir, socks, peer.port(), testing_support::kFixtureSecret), kKernelControlApiPort);

    std::mutex seen_mutex;
    std::string sampler_kernel_name;
    std::atomic<bool> settled_off{false};
    TrafficSamplerSeams seams;  // the real clock, sleeper, totals query and thread
    seams.runtime_settled_off = [&] {
        const char* name = platform::current_thread_name();
        if (name != nullptr && std::string_view(name) == kStatsSamplerThreadName) {
            std::string comm;
            std::getline(std::ifstream("/proc/thread-self/comm"), comm);
            std::lock_guard lock(seen_mutex);
            sampler_kernel_name = comm;
        }
        return settled_off.load();
    };
    seams.ensure_observer = [] {};
    seams.submit = [](TrafficObservation) {};
    auto control = std::make_shared<TrafficSamplerControl>(std::move(seams));

    auto first = read_traffic_snapshot(control);
    ASSERT_TRUE(first) << first.error();
    ASSERT_FALSE(first->failure_reason) << *first->failure_reason;
    EXPECT_TRUE(control->running);

    // A few MiB over at least 3 s, so that every 2 s window of the sampler sees some.
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t fetched_bytes = 0;
    while (std::chrono::steady_clock::now() - started < 3s || fetched_bytes < 3 * body.size()) {
        auto fetched = pyrrox::testing::fetch_via_socks(socks, "127.0.0.1", origin.port(), "/download");
        ASSERT_TRUE(fetched.connected);
        ASSERT_EQ(fetched.body.size(), body.size());
        fetched_bytes += fetched.body.size();
        std::this_thread::sleep_for(100ms);
    }
    auto during = read_traffic_snapshot(control);
    ASSERT_TRUE(during) << during.error();
    ASSERT_FALSE(during->failure_reason) << *during->failure_reason;
    // The snapshot may be the sampler's of up to 2 s ago: it holds at least the
    // fetches of the first second.
    EXPECT_GE(during->down_total, first->down_total + body.size());
    EXPECT_LE(during->down_total, first->down_total + fetched_bytes + 64 * 1024);
    // Served measured, or as the sampler's measured rates from the cache.
    EXPECT_TRUE(during->rate_state == "measured" || during->rate_state == "retained") << during->rate_state.value_or("");
    EXPECT_GT(during->down_rate, 0.0);
    {
        std::lock_guard lock(seen_mutex);
        EXPECT_EQ(sampler_kernel_name, "pyrrox-stats-sa") << "the sampler thread's 15-byte kernel name";
    }

    settled_off = true;
    auto stopped = read_traffic_snapshot(control);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->cache_reason, "runtime_session_stopped");
    EXPECT_EQ(stopped->rate_state, "stopped");
    EXPECT_GE(stopped->down_total, during->down_total) << "the totals are kept";
    EXPECT_EQ(stopped->down_rate, 0.0);
    EXPECT_FALSE(control->running);
    EXPECT_TRUE(control->wait_for_sampler_threads(5s)) << "the sampler did not end after the stop";
}

}  // namespace
}  // namespace pyrrox::traffic_stats
