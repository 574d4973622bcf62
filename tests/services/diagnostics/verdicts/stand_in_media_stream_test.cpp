// The media stream section over the live capture report of one attached
// launch whose process log the built stand-in kernel wrote while two synthetic
// flows came in through its TUN inbound "tun-in" to the video site's media
// CDN, one routed to "selected-proxy" and one to "direct": the check warns of
// the route bypass, and the runner writes the section at place 16.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "foundation/log_files.h"
#include "foundation/json/text_reader.h"
#include "kernel/kernel_harness.h"
#include "services/diagnostics/log_evidence/live_capture_report.h"
#include "services/diagnostics/verdicts/media_stream_section.h"
#include "services/kernel/live_capture/attached_launch_fixture.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/flow_client.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_verdicts {
namespace stand_in_media_stream_test {

namespace harness = ::pyrrox::testing;
using diagnostic_model::DiagnosticStatus;
using harness::Document;

constexpr const char* kProxiedHost = "rr2---sn-b.googlevideo.com";
constexpr const char* kDirectHost = "rr1---sn-a.googlevideo.com";

using kernel_live_capture::testing::lines_of;

// The test runs in two halves. First the kernel writes a real process log, from which the report
// and the section are built and checked directly. Then the same report goes through the runner
// probe, to show that the section arrives at its place in the written output.
TEST(MediaStreamStandIn, ADirectRoutedMediaFlowWarnsAndTheRunnerWritesItAtPlaceSixteen) {
    harness::TempMachine machine;
    harness::TempDir dir;
    kernel_live_capture::testing::AttachedLaunch launch;
    // A fatal assertion inside the helper only leaves the helper, so this wrapper is needed to
    // stop the test before it uses a half-written launch.
    ASSERT_NO_FATAL_FAILURE(kernel_live_capture::testing::write_attached_launch("Tun", launch));
    const std::string& process_log = launch.process_log;

    const std::uint16_t socks = harness::free_port();
    Document document = harness::direct_tun_document(dir, socks, "Pyrrox TUN", {});
    // A synthetic flow dials nothing: the vless outbound's server is never reached.
    document["outbounds"].push_back(harness::vless_outbound(harness::free_port(), false, false));
    // Only the proxied host has a rule. The other host matches none and leaves through "direct",
    // which is what the section should warn about.
    document["route"]["rules"] = Document::array({{{"domain", Document::array({kProxiedHost})}, {"outbound", "selected-proxy"}}});
    // The kernel has to write into the log file of the attached launch, because the report is
    // built from that launch later on.
    document["log"] = {{"level", "debug"}, {"output", process_log}, {"timestamp", true}};
    const std::string socket_path = (dir.path() / "flows.sock").string();
    auto environment = machine.elevated_environment();
    // Must be set before the kernel starts, since the environment is handed over at launch. The
    // flow client below connects to the same path.
    environment.push_back({"PYRROX_KERNEL_FLOW_SOCKET", socket_path});
    {
        harness::RunningKernel kernel(dir, document, socks, environment);
        harness::FlowClient flows(socket_path);
        flows.open("tun-in", "tcp", "172.19.0.1:50000", std::string(kProxiedHost) + ":443");
        flows.open("tun-in", "tcp", "172.19.0.1:50001", std::string(kDirectHost) + ":443");
        // Reads the whole file again on each call, as the kernel is still writing to it.
        const auto logged = [&](const std::string& text) {
            return harness::read_file(process_log).find(text) != std::string::npos;
        };
        // The flows are handled in another process, so the test waits for both outbound lines
        // before stopping the kernel. After ten seconds it fails and prints the log.
        ASSERT_TRUE(harness::wait_until(
            [&] {
                return logged("outbound/vless[selected-proxy]: outbound connection to " + std::string(kProxiedHost)) &&
                       logged("outbound/direct[direct]: outbound connection to " + std::string(kDirectHost));
            },
            std::chrono::seconds(10)))
            << harness::read_file(process_log);
        // The kernel is stopped before the report is built, so the log no longer changes while it
        // is read.
        ASSERT_EQ(kernel.stop(), 0) << kernel.err();
    }

    const json::Value report = diagnostic_log_evidence::build_live_capture_report(launch.state);
    diagnostic_model::RunnerInput input;
    input.sing_box_diagnostic_logs = report;
    harness::FakeTime time;
    const auto section = build_media_stream_section(input, time);
    ASSERT_EQ(section.items.size(), 1u);
    const auto& check = section.items[0];
    EXPECT_EQ(check.status, DiagnosticStatus::Warn) << check.details.dump();
    EXPECT_EQ(check.details["errorClass"], "media_route_bypass_detected") << check.details.dump();
    EXPECT_EQ(check.details["mediaDirectRouteCount"], 1u);
    // The proxied flow's rule match and its outbound line.
    EXPECT_EQ(check.details["proxyRouteCount"], 2u);
    // The direct flow matched no rule, so it leaves just its outbound line and counts once.
    EXPECT_EQ(check.details["directRouteCount"], 1u);
    EXPECT_EQ(check.details["mixedProxyAndDirectRoutes"], true);
    EXPECT_EQ(check.details["launchCount"], 1u);

    // The runner probe, fed the runner's fixture input around this report.
    auto runner_input = json::parse(harness::read_file(
        (harness::source_dir() / "tests/services/diagnostics/runner/runner_input_from_off.json").string()));
    // The parse result is dereferenced next, so a broken fixture has to end the test here.
    ASSERT_TRUE(runner_input);
    (*runner_input)["singBoxDiagnosticLogs"] = report;
    const platform::Path input_path = machine.root() / "media-stream-input.json";
    // The stream is a temporary that closes at the end of this statement, which puts the whole
    // file on disk before the probe opens it.
    std::ofstream(input_path, std::ios::binary) << runner_input->dump();
    const auto ran = harness::run_process(harness::helper_executable("diagnostic_runner_probe"), {input_path.string()},
                                          machine.environment());
    ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    // The path is cut at the last space of the output, so a path that itself contains spaces stays
    // whole.
    platform::Path lines_path = ran.out.substr(0, ran.out.rfind(' '));
    // replace_extension changes lines_path itself; the JSON lines file lies beside the file the
    // probe named.
    const std::vector<std::string> lines =
        lines_of(harness::read_file(lines_path.replace_extension(".jsonl").string()));
    ASSERT_EQ(lines.size(), 2u);
    // The second of the two lines is the one that holds the report.
    auto written = json::parse(lines[1]);
    ASSERT_TRUE(written);
    // The array counts from zero, so index 15 is place sixteen.
    const json::Value& place_sixteen = (*written)["report"]["sections"][15];
    EXPECT_EQ(place_sixteen["key"], "media-stream-diagnostics");
    EXPECT_EQ(place_sixteen["status"], "warn");
    ASSERT_EQ(place_sixteen["items"].size(), 1u);
    EXPECT_EQ(place_sixteen["items"][0]["name"], "youtube-media-stream-capture");
    // The section must not carry this notice, so a real result has to stand at its place.
    EXPECT_EQ(place_sixteen.dump().find("not available in this build"), std::string::npos);
}

}  // namespace stand_in_media_stream_test
}  // namespace pyrrox::diagnostic_verdicts
