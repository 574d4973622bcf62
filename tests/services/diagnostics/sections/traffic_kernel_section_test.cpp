// The traffic counters section over two samples of the real sampler around a
// download through the stand-in kernel's SOCKS listener to a loopback server,
// the kernel's totals read from its control API on the kernel's own port.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/app_paths.h"
#include "kernel/kernel_harness.h"
#include "services/diagnostics/sections/traffic_section.h"
#include "services/runtime/traffic_stats/control_api_fixture.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "support/fake_time.h"
#include "support/v2ray_peer.h"

namespace pyrrox::diagnostic_sections {
namespace traffic_kernel_section_test {

using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using pyrrox::testing::Document;

constexpr std::uint16_t kKernelControlApiPort = 22110;

TEST(TrafficSectionKernel, TheSamplersTotalsAroundADownloadThroughTheKernel) {
    using namespace std::chrono_literals;
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::TempDir dir;
    const std::string body(256 * 1024, 't');
    pyrrox::testing::LocalHttpServer origin([&](httplib::Server& server) {
        server.Get("/download", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
    });
    pyrrox::testing::V2rayPeer peer(dir, {false, false});
    const std::uint16_t socks = pyrrox::testing::free_port();
    Document document =
        pyrrox::testing::listener_document(dir, socks, pyrrox::testing::free_port(),
                                           Document::array({pyrrox::testing::vless_outbound(peer.port(), false, false)}),
                                           Document::array(), "selected-proxy");
    document["experimental"] = {
        {"clash_api",
         {{"external_controller", "127.0.0.1:22110"}, {"secret", traffic_stats::testing_support::kFixtureSecret}}}};
    std::ofstream(app_paths::kernel_config_file().value().string(), std::ios::trunc) << document.dump(2);
    pyrrox::testing::RunningKernel kernel(dir, document, kKernelControlApiPort);

    // The sampler on the fake clock, its thread never started: each read past
    // the sample interval asks the kernel.
    pyrrox::testing::FakeTime time;
    traffic_stats::TrafficSamplerSeams seams;
    seams.clock = &time;
    seams.sleeper = &time;
    seams.runtime_settled_off = [] { return false; };
    seams.ensure_observer = [] {};
    seams.submit = [](traffic_stats::TrafficObservation) {};
    seams.start_thread = [](std::string, std::function<void()>) { return success(); };
    auto control = std::make_shared<traffic_stats::TrafficSamplerControl>(std::move(seams));

    auto before = traffic_stats::read_traffic_snapshot(control);
    ASSERT_TRUE(before) << before.error();
    ASSERT_FALSE(before->failure_reason) << *before->failure_reason;
    const auto fetched = pyrrox::testing::fetch_via_socks(socks, "127.0.0.1", origin.port(), "/download");
    ASSERT_TRUE(fetched.connected);
    ASSERT_EQ(fetched.body, body);
    time.advance(traffic_stats::kTrafficSampleInterval + 1s);
    auto after = traffic_stats::read_traffic_snapshot(control);
    ASSERT_TRUE(after) << after.error();

    RunnerInput input;
    input.after_runtime = json::Value{{"sessionActive", true}};
    input.traffic_before_probe = before->to_value();
    input.traffic_after_probe = after->to_value();
    const DiagnosticSection section = build_traffic_section(input, time);
    ASSERT_EQ(section.items.size(), 1u);
    const auto& check = section.items[0];
    EXPECT_EQ(check.status, DiagnosticStatus::Pass) << check.details.dump();
    EXPECT_EQ(check.message, "Traffic counters increased after proxy diagnostics");
    EXPECT_EQ(check.details["trafficSource"], "singBoxStats");
    EXPECT_EQ(check.details["confidence"], "high");
    EXPECT_GE(check.details["delta"]["downTotal"].get<std::uint64_t>(), body.size());
}

}  // namespace traffic_kernel_section_test
}  // namespace pyrrox::diagnostic_sections
