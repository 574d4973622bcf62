// Proxy diagnostics, system name resolution, the wait for start-up and the
// IPv6 egress detection as the page runs them: sites, proxies and the
// resolver's answers all on loopback, the startup status driven by the test.
#include "commands/settings/network_check_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "services/diagnostics/proxy_diagnostics/scripted_connect_proxy.h"
#include "commands/settings/ipv6_egress_command.h"
#include "services/network/ipv6_egress/egress_cache.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "network_command_fixture.h"
#include "platform/registry.h"
#include "platform/sockets.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/fake_time.h"

namespace pyrrox::commands::settings {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;
using proxy_diagnostics::test::LoopbackSites;
using proxy_diagnostics::test::ScriptedConnectProxy;

// Tests the network checks behind the settings page, with loopback proxies and sites, scripted
// resolver answers and a fake clock where real ones would make the outcome vary. Some tests go
// through the dispatcher with call or ok_json, others call the command function directly to hand
// in their own sources, resolver or clock. For proxy diagnostics, counters on the sites and on the
// system proxy show which way the probes went. The start-up status is set through free functions
// and not through an object of the fixture, so a test puts it into the state it needs before it
// runs a command.
void set_system_proxy(bool enabled, const std::optional<std::string>& server) {
    using system_proxy::proxy_values::set_setting;
    // Type 4 is REG_DWORD, four bytes with the lowest first: 01 00 00 00 for on. The explicit
    // length 1 is needed for the off case, where a plain C string would end at the zero byte and
    // leave only three bytes.
    set_setting("ProxyEnable", 4, std::string(enabled ? "\x01" : "\x00", 1) + std::string(3, '\0'));
    // Without a server the value is deleted, so a row cannot inherit the server of the row before.
    // The result is ignored because there may be nothing to delete.
    if (server) {
        set_setting("ProxyServer", 1, system_proxy::proxy_values::utf16z(*server));
    } else {
        (void)platform::registry_delete_value(platform::RegistryHive::CurrentUser, system_proxy::kInternetSettingsKey,
                                              "ProxyServer");
    }
}

// Only `local` is handed to the command through its sources. `system` becomes reachable when a
// test writes its port into the proxy settings, so a connection there proves that the settings
// were read and followed.
class ProxyDiagnosticsCommand : public CommandDispatch {
protected:
    ProxyDiagnosticsCommand() : sites(dir) { allow_network_requests(); }

    proxy_diagnostics::DiagnosticsSources sources() {
        proxy_diagnostics::DiagnosticsSources s;
        s.local_proxy_url = local.url();
        // One site answers 503: two attempts reach it twice.
        s.sites = proxy_diagnostics::ProbeSites{
            {{"taobao", sites.url(200)}, {"bing", sites.url(503)}, {"github", sites.url(404)},
             {"google", sites.url(200)}},
            sites.ca_pem()};
        // Each call gets the next label, t1 and then t2, so the report shows which readback went
        // where.
        s.runtime_readback = [this] {
            const int n = ++readbacks;
            return json{{"capturedAt", "t" + std::to_string(n)}, {"collectionErrors", json::array()}};
        };
        return s;
    }

    // Has to stay ahead of `sites`, which is constructed from it; members are built in the order
    // of their declaration.
    pyrrox::testing::TempDir dir;
    LoopbackSites sites;
    ScriptedConnectProxy local;
    ScriptedConnectProxy system;
    std::atomic<int> readbacks{0};
};

// The server text is a function of the proxy because it contains the proxy's port. A result of
// nullopt means that no server value is stored at all.
struct SystemProxyCase {
    const char* name;
    bool enabled;
    std::function<std::optional<std::string>(const ScriptedConnectProxy&)> server;
    std::optional<std::string> fixed_reason;  // none: probed through the system proxy
};

TEST_F(ProxyDiagnosticsCommand, TheSystemProxyIsProbedOnlyWhenItIsOnWithAServer) {
    // The row "off" does have a server, so it is the switch alone that prevents the probe. In the
    // per-protocol row `http=` points at port 1 and only `https=` at the scripted proxy, so
    // connections arriving there show that the https entry was chosen.
    const std::vector<SystemProxyCase> cases = {
        {"off", false, [](const auto& p) { return "127.0.0.1:" + std::to_string(p.port()); },
         "System proxy is disabled"},
        {"on without a server", true, [](const auto&) { return std::nullopt; },
         "System proxy enabled but server is missing"},
        {"on with a server", true, [](const auto& p) { return "127.0.0.1:" + std::to_string(p.port()); },
         std::nullopt},
        {"on with a per-protocol value", true,
         [](const auto& p) { return "http=127.0.0.1:1;https=127.0.0.1:" + std::to_string(p.port()); }, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto server = c.server(system);
        set_system_proxy(c.enabled, server);
        // The proxy and the sites count across all rows, so their counts are compared with a
        // baseline. The readback counter is set to 0 instead, which makes the labels start at t1
        // in every row.
        const int system_before = system.connections();
        const int site_requests_before = sites.requests();
        readbacks = 0;
        auto text = run_proxy_diagnostics(handle, *process, sources());
        ASSERT_TRUE(text) << c.name << ": " << text.error();
        // The order of keys is checked on the text itself, because a parsed json object keeps its
        // keys sorted and loses the order they were written in.
        EXPECT_EQ(keys_in_order(*text),
                  (std::vector<std::string>{"generatedAt", "systemProxyEnabled", "systemProxyServer", "localProxy",
                                            "explicitSystemProxy", "legacySystemProxyProbe", "sessionObservation"}))
            << c.name;
        const json report = json::parse(*text);
        EXPECT_EQ(report["systemProxyEnabled"], c.enabled) << c.name;
        // The report repeats the stored text as it is, the per-protocol form included, and does so
        // even when the proxy is switched off.
        EXPECT_EQ(report["systemProxyServer"], server ? json(*server) : json(nullptr)) << c.name;
        // The local listener: four sites, the failing one twice.
        EXPECT_EQ(report["localProxy"]["localProxyReady"], true) << c.name;
        EXPECT_EQ(report["localProxy"]["targets"].size(), 4u) << c.name;
        EXPECT_EQ(keys_in_order(report["localProxy"].dump()).size(), 7u);
        const auto& through_system = report["explicitSystemProxy"];
        if (c.fixed_reason) {
            EXPECT_EQ(through_system["failureReason"], *c.fixed_reason) << c.name;
            EXPECT_EQ(through_system["targets"], json::array()) << c.name;
            EXPECT_TRUE(through_system["lastProbeAt"].is_null()) << c.name;
            EXPECT_EQ(system.connections(), system_before) << c.name << ": nothing goes through a system proxy";
            // Three sites asked once and the failing one twice make 3 + 2 = 5 requests, all of
            // them from the local probe.
            EXPECT_EQ(sites.requests() - site_requests_before, 5) << c.name;
        } else {
            EXPECT_EQ(through_system["targets"].size(), 4u) << c.name;
            EXPECT_GT(system.connections(), system_before) << c.name;
            // Both probes ran, with five requests each: 2 x 5 = 10.
            EXPECT_EQ(sites.requests() - site_requests_before, 10) << c.name;
        }
        EXPECT_EQ(report["legacySystemProxyProbe"]["failureReason"],
                  "Legacy external system proxy diagnostics are disabled in the desktop client");
        EXPECT_EQ(report["legacySystemProxyProbe"]["localProxyReady"], false);
        const json& observation = report["sessionObservation"];
        EXPECT_EQ(observation["before"]["capturedAt"], "t1") << c.name;
        EXPECT_EQ(observation["after"]["capturedAt"], "t2") << c.name;
        // Only the type is checked, since the readback of this test holds no session or port data
        // that would settle the values.
        for (const char* key : {"stableSession", "stablePortOwner", "consistentBoundaryOwnership"}) {
            EXPECT_TRUE(observation[key].is_boolean()) << key;
        }
        EXPECT_EQ(observation["scope"], "probe-interval-boundaries-not-per-request-trace");
    }
}

TEST_F(CommandDispatch, NetworkCommandsWaitForStartUpBeforeTheyReachTheNetwork) {
    local_startup::engage_local_startup_gate();
    local_startup::reset_local_startup_status();
    EXPECT_EQ(call("run_proxy_diagnostics"), "failed: local_startup_not_ready");
    EXPECT_EQ(call("resolve_domain_system", json{{"domain", "localhost"}}), "failed: local_startup_not_ready");
    EXPECT_EQ(call("detect_ipv6_egress"), "failed: local_startup_not_ready");
    // A wrong argument type is reported although start-up is still pending, so the arguments are
    // decoded before readiness is looked at. Searching backwards from position 0 makes this a
    // comparison of the beginning only.
    EXPECT_EQ(call("resolve_domain_system", json{{"domain", 5}}).rfind(
                  "failed: invalid args `domain` for command `resolve_domain_system`: ", 0),
              0u);
}

TEST_F(CommandDispatch, TheSystemResolverAnswersEachAddressOnceByFamily) {
    allow_network_requests();
    const std::string text = call("resolve_domain_system", json{{"domain", "localhost"}});
    ASSERT_TRUE(text.starts_with("ok: ")) << text;
    EXPECT_EQ(keys_in_order(text.substr(4)),
              (std::vector<std::string>{"domain", "source", "ipv4", "ipv6", "resolvedAt"}));
    const json answer = json::parse(text.substr(4));
    EXPECT_EQ(answer["domain"], "localhost");
    EXPECT_EQ(answer["source"], "system");
    const auto v4 = answer["ipv4"].get<std::vector<std::string>>();
    const auto v6 = answer["ipv6"].get<std::vector<std::string>>();
    // Only the IPv4 loopback address is required. The IPv6 list may be empty, depending on the
    // machine, so it is checked for its form alone.
    EXPECT_NE(std::find(v4.begin(), v4.end(), "127.0.0.1"), v4.end()) << text;
    for (const auto& list : {v4, v6}) {
        // Sorting a copy brings equal addresses next to each other, where adjacent_find sees them.
        // The order of the answer itself is not tested here.
        std::vector<std::string> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << text;
    }
    // An IPv6 address must come without a scope suffix, the "%3" in "fe80::1%3". A colon in the
    // other list would mean an IPv6 address under the wrong family.
    for (const auto& a : v6) EXPECT_EQ(a.find('%'), std::string::npos) << a;
    for (const auto& a : v4) EXPECT_EQ(a.find(':'), std::string::npos) << a;

    // A label of 64 characters is refused by the resolver itself: its text is the answer.
    const std::string too_long = std::string(64, 'a') + ".example";
    // The wording comes from the platform, so the expected text is taken from the same lookup made
    // directly. A DNS label may have at most 63 characters, which makes 64 the shortest that is
    // refused.
    const auto expected = platform::resolve_tcp(too_long, 443);
    ASSERT_FALSE(expected);
    EXPECT_EQ(call("resolve_domain_system", json{{"domain", too_long}}), "failed: " + expected.error());
}

TEST(SystemResolution, TheNameIsHandedOnAsGivenAndRepeatedAddressesCollapse) {
    std::vector<std::pair<std::string, std::uint16_t>> asked;
    auto resolver = [&](const std::string& host, std::uint16_t port) -> Result<std::vector<platform::SocketAddress>> {
        asked.emplace_back(host, port);
        return std::vector<platform::SocketAddress>{{"127.0.0.1", port, false},
                                                    {"::1", port, true},
                                                    {"127.0.0.2", port, false},
                                                    {"127.0.0.1", port, false},
                                                    {"::1", port, true}};
    };
    pyrrox::testing::FakeTime time;
    auto text = resolve_domain_system_blocking(" localhost", resolver, time);
    ASSERT_TRUE(text) << text.error();
    // The fake clock makes resolvedAt predictable, so the whole answer can be compared as one
    // string, key order included. The leading space of the name survives both here and in what the
    // resolver was asked.
    EXPECT_EQ(*text, R"({"domain":" localhost","source":"system","ipv4":["127.0.0.1","127.0.0.2"],"ipv6":["::1"],)"
                     R"("resolvedAt":"2025-03-04T05:06:07+00:00"})");
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::uint16_t>>{{" localhost", 443}}));

    // A NUL byte would cut the name short for the resolver: refused unasked.
    EXPECT_EQ(resolve_domain_system_blocking(std::string("evil\0.example", 13), resolver, time).error(),
              "data provided contains a nul byte");
    EXPECT_EQ(asked.size(), 1u);
}

// Start-up of this process driven by hand; `ready` ends it well.
struct StartupRun {
    // Names the start-up that begin opened. end passes it back, so begin has to come first.
    std::uint64_t run = 0;
    void begin() {
        local_startup::engage_local_startup_gate();
        run = local_startup::reset_local_startup_status();
    }
    // The profile and the worker end well in either case; `allowed` alone decides whether the
    // network phase ends open or limited.
    void end(bool allowed) {
        local_startup::set_startup_profile_ready(true);
        local_startup::publish_startup_worker_result(true);
        local_startup::finish_startup_network_phase_of_run(run, allowed);
    }
};

TEST_F(CommandDispatch, TheStartupWaitAnswersOnTheFirstLookAfterStartUpBecameReady) {
    allow_network_requests();
    StartupRun startup;
    startup.begin();
    pyrrox::testing::FakeTime time;
    // The hook plays the part of the start-up that goes on while the command waits. The sleep in
    // progress is already in the list when the hook runs, so start-up ends during the third one.
    time.on_sleep = [&](std::chrono::nanoseconds) {
        if (time.sleeps().size() == 3) startup.end(true);
    };
    // The one fake object serves as both clock and sleeper, so time moves on by the sleeps
    // themselves and the test does not really wait.
    auto report = wait_for_startup_recovery(*process, time, time);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->network_requests_allowed);
    // Three looks find start-up pending and are each followed by 50 ms of sleep; the fourth look
    // succeeds after 150 ms of fake time.
    EXPECT_EQ(time.sleeps(), (std::vector<std::chrono::nanoseconds>(3, 50ms)));
}

TEST_F(CommandDispatch, TheStartupWaitFailsAtOnceWhenStartUpEndedLimited) {
    allow_network_requests();
    StartupRun startup;
    startup.begin();
    startup.end(false);
    pyrrox::testing::FakeTime time;
    auto report = wait_for_startup_recovery(*process, time, time);
    EXPECT_EQ(report.error(), "local_startup_not_ready");
    // A start-up that ended limited is a final answer. Only a pending one is worth waiting for, so
    // not a single sleep is taken.
    EXPECT_TRUE(time.sleeps().empty());
}

TEST_F(CommandDispatch, TheStartupWaitGivesUpAfterFortySeconds) {
    allow_network_requests();
    StartupRun startup;
    startup.begin();
    pyrrox::testing::FakeTime time;
    auto report = wait_for_startup_recovery(*process, time, time);
    EXPECT_EQ(report.error(), "local_startup_not_ready");
    // Start-up is never ended here, so the deadline has to stop the wait. Steps of 50 ms reach 40
    // s after 800 sleeps, and the upper bound allows an overshoot of less than one further step.
    EXPECT_GE(time.elapsed(), 40s);
    EXPECT_LT(time.elapsed(), 40s + 50ms);
}

TEST_F(CommandDispatch, TheStartupWaitAnswersTheReportThroughTheDispatcher) {
    allow_network_requests();
    const json report = ok_json("ensure_startup_recovery_ready");
    EXPECT_EQ(report["networkRequestsAllowed"], true);
    EXPECT_EQ(report["recoveryRevision"], 1);
}

TEST_F(CommandDispatch, Ipv6EgressDetectionAnswersTheStateInItsKeyOrder) {
    allow_network_requests();
    pyrrox::testing::FakeTime time;
    ipv6_egress::DetectionDependencies dependencies;
    dependencies.clock = &time;
    dependencies.sleeper = &time;
    ipv6_egress::LocalIpv6Egress local;
    local.failure_reason = "no_non_tun_ipv6_default_route";
    // The local check reports a reason and nothing else, and that reason goes into the answer word
    // for word, with no public address beside it.
    dependencies.check_local = [local] { return local; };
    auto text = detect_ipv6_egress(handle, *process, dependencies);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(keys_in_order(*text),
              (std::vector<std::string>{"available", "checkedAt", "networkSignature", "publicIp", "failureReason"}));
    const json state = json::parse(*text);
    EXPECT_EQ(state["available"], false);
    EXPECT_EQ(state["failureReason"], "no_non_tun_ipv6_default_route");
    // An unavailable result carries its time too, so the page can tell when the check was made.
    EXPECT_TRUE(state["checkedAt"].is_string());
    EXPECT_TRUE(state["publicIp"].is_null());
}

// A type change staged the intent (revision 1, nothing applied yet) and the
// page checks IPv6 egress meanwhile: neither a check answered from the cache
// nor one made afresh (and cached anew) moves the intent, so a connect
// pressed with revision 1 is not taken for stale.
TEST_F(CommandDispatch, Ipv6EgressDetectionLeavesAStagedIntentAndItsRevisionAlone) {
    allow_network_requests();
    auto paths = runtime_state_store::runtime_state_paths();
    ASSERT_TRUE(paths) << paths.error();
    // The test writes the intent file directly into the store, so the directory has to exist
    // first.
    ASSERT_TRUE(runtime_state_store::create_runtime_state_dir(*paths));
    runtime_state::RuntimeIntentV2 staged;
    staged.revision = 1;
    staged.proxy_type = runtime_state::ProxyType::Tun;
    staged.active_node_id = "node-1";
    staged.updated_at = "2025-03-04T05:00:00+00:00";
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths->intent, staged));
    // The raw bytes are kept, so a rewrite that leaves the revision at 1 but changes some other
    // member would be noticed too.
    const std::string intent = platform::read_file(paths->intent).value();
    // Shows that the staged file is really the one the command reads; without this the checks in
    // the loop could not be tied to it.
    EXPECT_EQ(ok_json("get_runtime_state")["intentRevision"], 1);

    auto cache = ipv6_egress::ipv6_egress_cache_path();
    ASSERT_TRUE(cache) << cache.error();
    std::vector<std::string> checked;
    // The first round finds no cached result, the second is answered from what the first one
    // stored, and the third has to check again because the cache file is removed before it.
    for (const char* round : {"afresh", "from the cache", "afresh again"}) {
        if (std::string_view(round) == "afresh again") {
            ASSERT_TRUE(platform::remove_file(*cache)) << round;
        }
        const json state = ok_json("detect_ipv6_egress");
        ASSERT_TRUE(state["checkedAt"].is_string()) << round << ": " << state.dump();
        checked.push_back(state["checkedAt"]);
        EXPECT_EQ(platform::read_file(paths->intent).value(), intent) << round;
        const json view = ok_json("get_runtime_state");
        EXPECT_EQ(view["intentRevision"], 1) << round;
        // Revision 1 staged against 0 applied: the change is still waiting for a connect, and the
        // check must not pass it off as applied.
        EXPECT_EQ(view["appliedIntentRevision"], 0) << round;
    }
    // A check made afresh would bring its own time, so an equal checkedAt stands for an answer
    // from the cache.
    EXPECT_EQ(checked[1], checked[0]) << "the second check is the cached one";
}

}  // namespace
}  // namespace pyrrox::commands::settings
