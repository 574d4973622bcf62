// The connectivity probe through the built stand-in kernel's HTTP inbound on
// the kernel's own port, tunnelled over VLESS by Debian's v2ray to HTTPS sites
// on loopback: every site is reached and the summary has no failure; with the
// node gone, the kernel's refusals show a proxy that is up and a dead node.
#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "support/built_installation.h"
#include "scripted_connect_proxy.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"
#include "support/v2ray_peer.h"

namespace pyrrox::proxy_diagnostics {
namespace {

using namespace std::chrono_literals;

TEST(StandInKernelProbe, SitesReachedThroughTheLocalListener) {
    testing::TempMachine machine;
    testing::ScopedBuiltInstallation installation;
    testing::TempDir dir;
    test::LoopbackSites sites(dir);
    testing::V2rayPeer peer(dir, testing::V2rayOptions{});
    testing::Document document = testing::listener_document(
        dir, 22108, 22109, testing::Document::array({testing::vless_outbound(peer.port(), false, false)}),
        testing::Document::array(), "selected-proxy", "info");
    testing::RunningKernel kernel(dir, document, 22109);

    const ProbeSites table{{{"taobao", sites.url(200)}, {"bing", sites.url(200)}, {"github", sites.url(404)},
                            {"google", sites.url(200)}},
                           sites.ca_pem()};
    runtime_state::ProbeResult result = probe_connectivity_sites(table, "http://127.0.0.1:22109", 10s, 2);
    for (const auto& t : result.targets) {
        EXPECT_TRUE(t.reachable) << t.key << ": " << t.error.value_or("");
    }
    EXPECT_TRUE(result.local_proxy_ready);
    EXPECT_FALSE(result.failure_reason.has_value()) << *result.failure_reason;
    EXPECT_EQ(sites.requests(), 4);

    // The node gone: the kernel still answers every request, refusing each
    // tunnel, so the local proxy counts as up and the dead node shows in the
    // targets: none reached, each with the kernel's status and its text.
    peer.stop();
    runtime_state::ProbeResult dead = probe_connectivity_sites(table, "http://127.0.0.1:22109", 10s, 2);
    EXPECT_TRUE(dead.local_proxy_ready);
    EXPECT_FALSE(dead.domestic_reachable || dead.global_reachable || dead.google_reachable);
    EXPECT_EQ(dead.failure_reason, "Domestic reachability probe failed");
    ASSERT_EQ(dead.targets.size(), 4u);
    for (const auto& t : dead.targets) {
        SCOPED_TRACE(t.key);
        EXPECT_FALSE(t.reachable);
        EXPECT_EQ(t.status_code, 502);
        ASSERT_TRUE(t.error.has_value());
        EXPECT_NE(t.error->find("502"), std::string::npos) << *t.error;
    }
    EXPECT_EQ(sites.requests(), 4);
    EXPECT_EQ(kernel.stop(), 0) << kernel.err();
}

}  // namespace
}  // namespace pyrrox::proxy_diagnostics
