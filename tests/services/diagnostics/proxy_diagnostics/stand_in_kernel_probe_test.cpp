// The connectivity probe through the built stand-in kernel's HTTP inbound on
// the kernel's own port, tunnelled over VLESS by Debian's v2ray to HTTPS sites
// on loopback: every site is reached and the summary has no failure; with the
// node gone, the kernel's refusals show a proxy that is up and a dead node.
#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "support/built_installation.h"
#include "support/launch_record.h"
#include "scripted_connect_proxy.h"
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"
#include "services/diagnostics/sections/connectivity_section.h"
#include "support/fake_time.h"
#include "support/v2ray_peer.h"

namespace pyrrox::proxy_diagnostics {
namespace {

using namespace std::chrono_literals;

// A machine with the built installation, HTTPS sites on loopback, Debian's
// v2ray as the node and the stand-in kernel on the fixed ports, started and
// recorded as the client's launch does.
struct KernelBehindNode {
    testing::TempMachine machine;
    testing::ScopedBuiltInstallation installation;
    testing::TempDir dir;
    test::LoopbackSites sites{dir};
    testing::V2rayPeer peer{dir, testing::V2rayOptions{}};
    testing::RunningKernel kernel{
        dir,
        testing::listener_document(dir, 22108, 22109,
                                   testing::Document::array({testing::vless_outbound(peer.port(), false, false)}),
                                   testing::Document::array(), "selected-proxy", "info"),
        22109};
    KernelBehindNode() { testing::record_as_launched(kernel.process().pid()); }
};

TEST(StandInKernelProbe, SitesReachedThroughTheLocalListener) {
    KernelBehindNode world;
    auto& sites = world.sites;
    auto& peer = world.peer;
    auto& kernel = world.kernel;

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

// A healthy node whose sites answer 502 and a dead node (the kernel's own 502:
// its listener could not dial the node) give every target the same status;
// their target lines say which it was. The grading stays the same.
TEST(StandInKernelProbe, ADeadNodeAndASitesOwn502AreToldApart) {
    KernelBehindNode world;
    auto& sites = world.sites;
    auto& peer = world.peer;
    auto& kernel = world.kernel;
    const ProbeSites table{{{"taobao", sites.url(502)}, {"bing", sites.url(502)}, {"github", sites.url(502)},
                            {"google", sites.url(502)}},
                           sites.ca_pem()};
    const auto lines = [](const runtime_state::ProbeResult& probe) {
        const json::Value targets = (*probe_report_value(probe))["targets"];
        diagnostic_model::RunnerInput input;
        input.after_runtime = json::Value{{"runtimeStatus", "Connected"}, {"sessionActive", true}};
        input.proxy_diagnostics_after = json::Value{{"localProxy", {{"targets", targets}, {"port", 22109}}}};
        testing::FakeTime time;
        return diagnostic_sections::build_connectivity_section(input, time).items;
    };

    const runtime_state::ProbeResult site_answer = probe_connectivity_sites(table, "http://127.0.0.1:22109", 10s, 1);
    EXPECT_EQ(sites.requests(), 4);
    peer.stop();
    const runtime_state::ProbeResult dead = probe_connectivity_sites(table, "http://127.0.0.1:22109", 10s, 1);
    EXPECT_EQ(sites.requests(), 4) << "a request reached a site past the dead node";
    ASSERT_EQ(site_answer.targets.size(), 4u);
    ASSERT_EQ(dead.targets.size(), 4u);
    const auto site_lines = lines(site_answer);
    const auto dead_lines = lines(dead);
    ASSERT_EQ(site_lines.size(), 4u);
    ASSERT_EQ(dead_lines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(site_answer.targets[i].key);
        EXPECT_EQ(site_answer.targets[i].status_code, 502);
        EXPECT_EQ(dead.targets[i].status_code, 502);
        EXPECT_EQ(site_answer.targets[i].error, dead.targets[i].error);
        EXPECT_EQ(site_answer.targets[i].answered_by, "site");
        EXPECT_EQ(dead.targets[i].answered_by, "local-proxy");
        EXPECT_EQ(site_lines[i].status, diagnostic_model::DiagnosticStatus::Warn);
        EXPECT_EQ(dead_lines[i].status, diagnostic_model::DiagnosticStatus::Warn);
        EXPECT_EQ(site_lines[i].message, "Probe target is not reachable; this is diagnostic data only; the site's own "
                                         "answer through a tunnel that was up (unexpected status 502 Bad Gateway)");
        EXPECT_EQ(dead_lines[i].message, "Probe target is not reachable; this is diagnostic data only; the node was "
                                         "not reached: the local proxy refused the tunnel (unexpected status 502 Bad "
                                         "Gateway)");
        EXPECT_EQ(site_lines[i].details["unreachableCause"]["kind"], "site-answer");
        EXPECT_EQ(dead_lines[i].details["unreachableCause"]["kind"], "node-not-reached");
    }
    EXPECT_EQ(kernel.stop(), 0) << kernel.err();
}

}  // namespace
}  // namespace pyrrox::proxy_diagnostics
