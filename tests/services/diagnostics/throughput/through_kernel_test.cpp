// Both probes with the real peers: the built stand-in kernel's HTTP inbound on
// 22109, tunnelled over VLESS by Debian's v2ray, which alone resolves the
// fakes' ".test" name to the loopback speed-test and video-check server.
#include "kernel/kernel_harness.h"
#include "probe_fixture.h"
#include "services/diagnostics/throughput/entry_path_ab_probe.h"
#include "services/diagnostics/throughput/tcp_throughput_probe.h"
#include "support/v2ray_peer.h"

namespace pyrrox::diagnostic_throughput {
namespace {

using namespace test;
using testing::FakePublicServices;

class ProbesThroughKernel : public ProbeMachine {
protected:
    void SetUp() override {
        ProbeMachine::SetUp();
        proxy_.reset();  // the kernel serves 22109 here
        named_.emplace(services_.probe_endpoints(/*by_name=*/true));
        peer_ = std::make_unique<testing::V2rayPeer>(dir_, testing::V2rayOptions{}, nullptr,
                                                     testing::V2rayHosts{{std::string(FakePublicServices::kSpeedTestHost),
                                                                          "127.0.0.1"}});
        auto document = testing::listener_document(
            dir_, 22108, 22109, testing::Document::array({testing::vless_outbound(peer_->port(), false, false)}),
            testing::Document::array(), "selected-proxy", "info");
        kernel_ = std::make_unique<testing::RunningKernel>(dir_, document, 22109);
    }
    void TearDown() override {
        if (kernel_) {
            EXPECT_EQ(kernel_->stop(), 0) << kernel_->err();
        }
    }

    testing::TempDir dir_;
    std::optional<ScopedDiagnosticEndpoints> named_;
    std::unique_ptr<testing::V2rayPeer> peer_;
    std::unique_ptr<testing::RunningKernel> kernel_;
};

TEST_F(ProbesThroughKernel, TheThroughputProbeRecordsOneSample) {
    services_.script(PublicService::SpeedTestDownload, {octets(std::string(4 * kMiB, 'x'))});
    pace(4 * kMiB, 2000ms);
    const auto d = run_tcp_throughput_probe("n1", 18s, context());
    EXPECT_EQ(d["status"], "ok") << d.dump();
    EXPECT_EQ(d["endpointHost"], FakePublicServices::kSpeedTestHost);
    EXPECT_EQ(d["totalBytes"], 4 * kMiB);
    EXPECT_EQ(d["nodeQualityRecorded"], true);
    const auto recorded = samples_of("n1");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].source, node_quality::kDiagnosticThroughput);
    EXPECT_EQ(recorded[0].bandwidth_hint_mbps, d["averageMbps"].get<double>());
}

TEST_F(ProbesThroughKernel, TheEntryPathProbeComparesBothVariants) {
    const auto d = run_entry_path_ab_probe("n1", 16s, context());
    ASSERT_EQ(d["variants"].size(), 2u) << d.dump();
    for (const auto& v : d["variants"]) {
        EXPECT_EQ(v["status"], "ok") << v.dump();
        EXPECT_EQ(v["endpointHost"], FakePublicServices::kSpeedTestHost);
    }
    EXPECT_EQ(d["comparison"]["sameRuntimeIdentity"], true);
    EXPECT_EQ(d["status"], "ok");
    EXPECT_EQ(services_.requests(PublicService::VideoCheck), 1);
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput
