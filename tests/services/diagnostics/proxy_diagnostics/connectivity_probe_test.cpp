// The connectivity probe against HTTPS sites on loopback behind a scripted
// CONNECT proxy: which answers make a site reachable, attempts and time-outs,
// proxies that refuse or cannot be used, sites the build has no address for,
// and the summary's flags and reasons.
#include "services/diagnostics/proxy_diagnostics/connectivity_probe.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "scripted_connect_proxy.h"

namespace pyrrox::proxy_diagnostics {
namespace {

using namespace std::chrono_literals;
using runtime_state::ProbeResult;
using runtime_state::ProbeTargetStatus;
using test::LoopbackSites;
using test::ScriptedConnectProxy;

// The four keys with the given addresses (empty: none in this build).
ProbeSites connectivity_sites_of(const LoopbackSites& sites, const std::string& taobao, const std::string& bing,
                                 const std::string& github, const std::string& google) {
    return ProbeSites{{{"taobao", taobao}, {"bing", bing}, {"github", github}, {"google", google}}, sites.ca_pem()};
}

TEST(ConnectivityProbe, SiteAnswersThroughATunnel) {
    testing::TempDir dir;
    LoopbackSites sites(dir);
    ScriptedConnectProxy proxy;
    ProbeResult result = probe_connectivity_sites(
        connectivity_sites_of(sites, sites.url(200), sites.url(404), sites.url(403), sites.url(502)), proxy.url(), 5s, 1);

    ASSERT_EQ(result.targets.size(), 4u);
    struct Expected {
        const char* key;
        int status;
        bool reachable;
        std::optional<std::string> error;
    };
    const Expected expected[] = {
        {"taobao", 200, true, std::nullopt},
        {"bing", 404, true, std::nullopt},
        {"github", 403, true, std::nullopt},
        {"google", 502, false, "unexpected status 502 Bad Gateway"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const ProbeTargetStatus& t = result.targets[i];
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(t.key, expected[i].key);
        EXPECT_EQ(t.url, sites.url(expected[i].status));
        EXPECT_EQ(t.status_code, expected[i].status);
        EXPECT_EQ(t.reachable, expected[i].reachable);
        EXPECT_EQ(t.error, expected[i].error);
        ASSERT_TRUE(t.latency_ms.has_value());
        EXPECT_LT(*t.latency_ms, 5000u);
    }
    EXPECT_TRUE(result.local_proxy_ready);
    EXPECT_TRUE(result.domestic_reachable);
    EXPECT_TRUE(result.global_reachable);
    EXPECT_FALSE(result.google_reachable);
    EXPECT_EQ(result.failure_reason, "Google reachability probe failed");
    EXPECT_TRUE(result.last_probe_at.has_value());
    // Every site went through the proxy, to the site's own address.
    for (const std::string& target : proxy.targets()) EXPECT_EQ(target.rfind("127.0.0.1:", 0), 0u) << target;
    EXPECT_EQ(sites.requests(), 4);
}

// A proxy refusing every tunnel (a dead node behind it, or one asking for
// credentials): the proxy answered, so it is ready and each target keeps its
// status, while no site was reached and each error is the status with its
// reason phrase, as for a site's own status, not the HTTP client's text.
TEST(ConnectivityProbe, ProxyRefusingEveryTunnel) {
    testing::TempDir dir;
    LoopbackSites sites(dir);
    const std::pair<int, const char*> refusals[] = {{407, "unexpected status 407 Proxy Authentication Required"},
                                                    {502, "unexpected status 502 Bad Gateway"}};
    for (const auto& [status, error] : refusals) {
        SCOPED_TRACE(status);
        ScriptedConnectProxy proxy({status, 0});
        ProbeResult result = probe_connectivity_sites(
            connectivity_sites_of(sites, sites.url(200), sites.url(200), sites.url(200), sites.url(200)), proxy.url(),
            5s, 2);
        EXPECT_TRUE(result.local_proxy_ready);
        EXPECT_FALSE(result.domestic_reachable || result.global_reachable || result.google_reachable);
        EXPECT_EQ(result.failure_reason, "Domestic reachability probe failed");
        for (const auto& t : result.targets) {
            EXPECT_FALSE(t.reachable);
            EXPECT_EQ(t.status_code, status);
            EXPECT_EQ(t.error, error);
        }
        EXPECT_EQ(proxy.connections(), 8);  // two attempts per site
    }
    EXPECT_EQ(sites.requests(), 0);
}

TEST(ConnectivityProbe, FirstAttemptTimesOutAndTheSecondIsReached) {
    testing::TempDir dir;
    LoopbackSites sites(dir);
    ScriptedConnectProxy proxy({200, 1});  // the first connection is never answered
    const ProbeSites one{{{"taobao", sites.url(200)}}, sites.ca_pem()};
    // Long enough for a loaded machine's second attempt, short enough to wait through once.
    ProbeResult result = probe_connectivity_sites(one, proxy.url(), 1500ms, 2);
    ASSERT_EQ(result.targets.size(), 1u);
    const ProbeTargetStatus& t = result.targets[0];
    EXPECT_TRUE(t.reachable);
    EXPECT_EQ(t.status_code, 200);
    EXPECT_FALSE(t.error.has_value());
    ASSERT_TRUE(t.latency_ms.has_value());
    EXPECT_LT(*t.latency_ms, 1500u);  // the second attempt's, not the first's time-out
    EXPECT_EQ(proxy.connections(), 2);

    // With one attempt the time-out is the result.
    ScriptedConnectProxy silent({200, 1});
    ProbeResult timed_out = probe_connectivity_sites(one, silent.url(), 300ms, 1);
    const ProbeTargetStatus& lost = timed_out.targets.at(0);
    EXPECT_FALSE(lost.reachable);
    EXPECT_FALSE(lost.status_code.has_value());
    ASSERT_TRUE(lost.error.has_value());
    EXPECT_EQ(lost.error->rfind("operation timed out: ", 0), 0u) << *lost.error;
    EXPECT_NE(lost.error->find(" | kind=timeout"), std::string::npos) << *lost.error;
    EXPECT_GE(*lost.latency_ms, 250u);  // libcurl's timer may fire a millisecond or so early
    EXPECT_FALSE(timed_out.local_proxy_ready);
}

TEST(ConnectivityProbe, ProxyThatCannotBeUsed) {
    testing::TempDir dir;
    LoopbackSites sites(dir);
    const ProbeSites all = connectivity_sites_of(sites, sites.url(200), sites.url(200), sites.url(200), sites.url(200));
    for (const char* bad : {"http://127.0.0.1:notaport", "socks5://127.0.0.1:1080", "http://user:secret@127.0.0.1:8080",
                            "http://127.0.0.1:8080/path", ""}) {
        SCOPED_TRACE(bad);
        ProbeResult result = probe_connectivity_sites(all, bad, 1s, 1);
        ASSERT_EQ(result.targets.size(), 4u);
        for (const auto& t : result.targets) {
            EXPECT_FALSE(t.reachable);
            EXPECT_EQ(t.latency_ms, 0u);
            EXPECT_FALSE(t.status_code.has_value());
            ASSERT_TRUE(t.error.has_value());
            EXPECT_EQ(t.error->rfind("client build failed: ", 0), 0u) << *t.error;
            EXPECT_EQ(t.error->find("secret"), std::string::npos) << *t.error;
        }
        EXPECT_FALSE(result.local_proxy_ready);
        EXPECT_EQ(result.failure_reason, "Domestic reachability probe failed");
    }
    EXPECT_EQ(sites.requests(), 0);

    // A proxy address nothing listens on: the failure with its kind and cause.
    const std::uint16_t closed = testing::closed_port();
    ProbeResult refused = probe_connectivity_sites(all, "http://127.0.0.1:" + std::to_string(closed), 2s, 1);
    const std::string& error = *refused.targets.at(0).error;
    EXPECT_EQ(error.rfind("connect failed: ", 0), 0u) << error;
    EXPECT_NE(error.find(" | kind=connect,request | source[0]=Couldn't connect to server"), std::string::npos) << error;
}

TEST(ConnectivityProbe, SitesWithoutAnAddressAreNeverDialled) {
    testing::TempDir dir;
    LoopbackSites sites(dir);
    ScriptedConnectProxy proxy;
    struct SummaryCase {
        const char* name;
        ProbeSites table;
        bool domestic, global, google;
        std::optional<std::string> reason;
        int requests;
    };
    // A check whose sites all have no address was not made: it fails nothing
    // and its reason says so, unless a check that was made failed.
    const std::string not_built = "connectivity site URL is not available in this build";
    const SummaryCase cases[] = {
        {"only taobao", connectivity_sites_of(sites, sites.url(200), "", "", ""), true, false, false, not_built, 1},
        {"taobao and bing", connectivity_sites_of(sites, sites.url(200), sites.url(204), sites.url(500), ""), true, true,
         false, not_built, 3},
        {"all four", connectivity_sites_of(sites, sites.url(200), sites.url(200), sites.url(200), sites.url(200)), true,
         true, true, std::nullopt, 4},
        {"no address at all", connectivity_sites_of(sites, "", "", "", ""), false, false, false, not_built, 0},
        {"no taobao, bing failing", connectivity_sites_of(sites, "", sites.url(500), "", ""), false, false, false,
         "International reachability probe failed", 1},
        {"all but google answering 500", connectivity_sites_of(sites, sites.url(500), sites.url(500), sites.url(500), ""),
         false, false, false, "Domestic reachability probe failed", 3},
    };
    int requests_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeResult result = probe_connectivity_sites(c.table, proxy.url(), 5s, 1);
        EXPECT_EQ(result.domestic_reachable, c.domestic);
        EXPECT_EQ(result.global_reachable, c.global);
        EXPECT_EQ(result.google_reachable, c.google);
        EXPECT_EQ(result.failure_reason, c.reason);
        EXPECT_EQ(sites.requests() - requests_before, c.requests);
        requests_before = sites.requests();
        for (const auto& t : result.targets) {
            if (!t.url.empty()) continue;
            EXPECT_FALSE(t.reachable);
            EXPECT_EQ(t.error, "connectivity site URL is not available in this build");
            EXPECT_FALSE(t.status_code.has_value());
        }
    }
    // A build configured without addresses probes nothing by default.
    ScriptedConnectProxy untouched;
    ProbeSites built = build_connectivity_sites();
    ASSERT_EQ(built.sites.size(), 4u);
    EXPECT_EQ(built.sites[0].key, "taobao");
    EXPECT_EQ(built.sites[3].key, "google");
    if (std::all_of(built.sites.begin(), built.sites.end(), [](const auto& s) { return s.url.empty(); })) {
        ProbeResult nothing = probe_connectivity_sites(untouched.url(), 1s, 2);
        EXPECT_EQ(untouched.connections(), 0);
        EXPECT_EQ(nothing.failure_reason, not_built);
    }
}

TEST(ConnectivityProbe, SiteThreadEndingAbnormally) {
    const std::vector<ConnectivitySite> four{{"taobao", "https://a"}, {"bing", "https://b"}, {"github", "https://c"},
                                             {"google", "https://d"}};
    auto targets = probe_sites_on_threads(four, [](const ConnectivitySite& site) {
        if (site.key == "github") throw std::runtime_error("lost");
        ProbeTargetStatus t;
        t.key = site.key;
        t.url = site.url;
        t.reachable = true;
        return t;
    });
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0].key, "taobao");
    EXPECT_EQ(targets[1].key, "bing");
    EXPECT_EQ(targets[2].key, "unknown-2");
    EXPECT_EQ(targets[2].url, "");
    EXPECT_FALSE(targets[2].reachable);
    EXPECT_EQ(targets[2].error, "probe thread panicked");
    EXPECT_EQ(targets[3].key, "google");
    // No targets at all counts as the domestic check failing.
    EXPECT_EQ(summarize_probe_targets({}).failure_reason, "Domestic reachability probe failed");
}

}  // namespace
}  // namespace pyrrox::proxy_diagnostics
