// The "after-local-proxy" stage with the real peers: the built stand-in
// kernel's HTTP inbound on the kernel's own port, tunnelled over VLESS by
// Debian's v2ray, which alone resolves the echo services' ".test" names to the
// loopback fakes. Without the kernel, every endpoint fails to send.
#include <gtest/gtest.h>

#include "foundation/diagnostic_endpoints.h"
#include "kernel/kernel_harness.h"
#include "support/built_installation.h"
#include "support/launch_record.h"
#include "services/diagnostics/assembly/public_egress_probe.h"
#include "support/fake_public_services.h"
#include "support/fake_time.h"
#include "support/v2ray_peer.h"

namespace pyrrox::diagnostic_assembly {
namespace {

using namespace std::chrono_literals;
using testing::FakePublicServices;
using testing::PublicService;

TEST(EgressThroughKernel, TheLocalProxyStageIsAnsweredThroughTheTunnel) {
    testing::TempMachine machine;
    testing::ScopedBuiltInstallation installation;
    testing::TempDir dir;
    FakePublicServices services;
    ScopedDiagnosticEndpoints endpoints(services.echo_endpoints(/*by_name=*/true));
    testing::FakeTime time;

    {
        testing::V2rayPeer peer(dir, testing::V2rayOptions{}, nullptr,
                                {{std::string(FakePublicServices::kIpv4EchoHost), "127.0.0.1"}});
        testing::Document document = testing::listener_document(
            dir, 22108, 22109, testing::Document::array({testing::vless_outbound(peer.port(), false, false)}),
            testing::Document::array(), "selected-proxy", "info");
        testing::RunningKernel kernel(dir, document, 22109);
        testing::record_as_launched(kernel.process().pid());

        const json::Value record = probe_public_egress_after_local_proxy(20s, time);
        EXPECT_EQ(record["status"], "ok") << record.dump();
        EXPECT_EQ(record["label"], "after-local-proxy");
        EXPECT_EQ(record["viaLocalProxy"], true);
        EXPECT_EQ(record["ip"], FakePublicServices::kIpv4Address);
        EXPECT_EQ(record["endpoint"], services.url(PublicService::Ipv4EchoJson, true));
        EXPECT_EQ(services.requests(PublicService::Ipv4EchoJson), 1);
        EXPECT_EQ(kernel.stop(), 0) << kernel.err();
    }

    const json::Value refused = probe_public_egress_after_local_proxy(20s, time);
    EXPECT_EQ(refused["status"], "error") << refused.dump();
    ASSERT_EQ(refused["errors"].size(), 3u) << refused.dump();
    for (const auto& entry : refused["errors"]) {
        EXPECT_NE(entry.get<std::string>().find(": connect failed: "), std::string::npos) << entry;
    }
    EXPECT_EQ(services.total_requests(), 1);
}

}  // namespace
}  // namespace pyrrox::diagnostic_assembly
