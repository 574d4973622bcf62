// The budgeted proxy diagnostics on a simulated machine: the Internet Settings
// decide whether the system proxy is probed (and through which address of the
// forms Windows reads), a spent budget sends nothing, the readbacks around the
// probes become the session observation, and the wrapper's fallback report.
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "foundation/json/writer.h"
#include "platform/registry.h"
#include "scripted_connect_proxy.h"
#include "services/network/system_proxy/proxy_values.h"
#include "support/fake_time.h"

namespace pyrrox::proxy_diagnostics {
namespace {

using namespace std::chrono_literals;
using runtime_state::ProbeResult;
using system_proxy::proxy_values::set_setting;
using system_proxy::proxy_values::utf16z;
using test::LoopbackSites;
using test::ScriptedConnectProxy;

// Tests write the two proxy values into the simulated registry, run the collection over loopback
// servers, and compare the report with counters kept by the servers and the readback stub. The
// order matters: the settings are read during the collection, so they must be in place before it
// starts. Two scripted proxies stand for the two paths, which lets a test say which one was used.
// Most tests go through the fixture; the address table needs only a machine and reads the settings
// back directly.
void set_system_proxy(bool enabled, const std::optional<std::string>& server) {
    // The value is four little-endian bytes, 01 00 00 00 when enabled. The explicit length 1 is
    // needed because "\x00" taken as a C string would be empty and leave only three bytes.
    set_setting("ProxyEnable", 4, std::string(enabled ? "\x01" : "\x00", 1) + std::string(3, '\0'));
    // An absent server deletes the value, so a case in a loop cannot inherit the one before it. An
    // empty string is still written: present but empty is a different state from absent, and the
    // report keeps the two apart.
    if (server) {
        set_setting("ProxyServer", 1, utf16z(*server));
    } else {
        (void)platform::registry_delete_value(platform::RegistryHive::CurrentUser, system_proxy::kInternetSettingsKey,
                                              "ProxyServer");
    }
}

class BudgetedDiagnostics : public ::testing::Test {
protected:
    BudgetedDiagnostics() : sites_(dir_) {}

    // The local listener is `local_`; readbacks are counted and numbered.
    DiagnosticsSources sources() {
        // Only the local address, the sites and the readback are replaced here. The probe and the
        // settings reader stay at their defaults, so the system proxy is found through the
        // registry and not through this struct.
        DiagnosticsSources s;
        s.local_proxy_url = local_.url();
        // All four sites live on one server, so its request count is the sum over every site and
        // both proxies.
        s.sites = ProbeSites{{{"taobao", sites_.url(200)}, {"bing", sites_.url(200)}, {"github", sites_.url(200)},
                              {"google", sites_.url(200)}},
                             sites_.ca_pem()};
        // The lambda captures the fixture, so the sources must not outlive the test. Labels follow
        // the call order: the first readback is "t1", the second "t2".
        s.runtime_readback = [this] {
            const int n = ++readbacks_;
            return json::Value{{"capturedAt", "t" + std::to_string(n)}, {"collectionErrors", json::Value::array()}};
        };
        return s;
    }

    // Members are built in this order and destroyed in reverse. The machine comes first, so its
    // registry outlasts the servers, and the directory precedes the sites, which write their TLS
    // files into it while being constructed.
    testing::TempMachine machine_;
    testing::TempDir dir_;
    LoopbackSites sites_;
    ScriptedConnectProxy local_;
    ScriptedConnectProxy system_;
    std::atomic<int> readbacks_{0};
};

TEST_F(BudgetedDiagnostics, SpentBudgetSendsNothing) {
    // The system proxy is enabled and reachable, so the lack of connections below can come only
    // from the budget and not from the settings.
    set_system_proxy(true, "127.0.0.1:" + std::to_string(system_.port()));
    testing::FakeTime time;
    DiagnosticsSources s = sources();
    s.clock = &time;
    json::Value report = run_budgeted_proxy_diagnostics(0ns, s);
    for (const char* key : {"localProxy", "explicitSystemProxy"}) {
        EXPECT_EQ(report.at(key), json::Value::parse(R"({"domesticReachable":false,"failureReason":)"
                                                     R"("Diagnostic collection budget exhausted","globalReachable":false,)"
                                                     R"("googleReachable":false,"lastProbeAt":null,)"
                                                     R"("localProxyReady":false,"targets":[]})"))
            << key;
    }
    // The legacy entry keeps its own fixed reason; the spent budget does not replace it.
    EXPECT_EQ(report.at("legacySystemProxyProbe").at("failureReason"),
              "Legacy external system proxy diagnostics are disabled in the desktop client");
    // Without readbacks the key is left out altogether, not written as null.
    EXPECT_FALSE(report.contains("sessionObservation"));
    // The settings are still read and reported with nothing left to spend; the budget holds back
    // only probes and readbacks.
    EXPECT_EQ(report.at("systemProxyEnabled"), true);
    EXPECT_EQ(report.at("systemProxyServer"), "127.0.0.1:" + std::to_string(system_.port()));
    EXPECT_EQ(report.at("generatedAt"), "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(readbacks_, 0);
    EXPECT_EQ(local_.connections(), 0);
    EXPECT_EQ(system_.connections(), 0);
    EXPECT_EQ(sites_.requests(), 0);
}

TEST_F(BudgetedDiagnostics, BothProbesAndTheSessionAroundThem) {
    set_system_proxy(true, "127.0.0.1:" + std::to_string(system_.port()));
    auto report = collect_proxy_diagnostics(20s, sources());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->local_proxy.targets.size(), 4u);
    EXPECT_FALSE(report->local_proxy.failure_reason.has_value());
    EXPECT_FALSE(report->explicit_system_proxy.failure_reason.has_value());
    EXPECT_GT(local_.connections(), 0);
    EXPECT_GT(system_.connections(), 0);
    // Four sites through each of two proxies make 8. The exact number also shows that no site was
    // asked twice on one path.
    EXPECT_EQ(sites_.requests(), 8);
    // The observation compares the readback before the probes with the one after.
    ASSERT_TRUE(report->session_observation.has_value());
    EXPECT_EQ(report->session_observation->at("before").at("capturedAt"), "t1");
    EXPECT_EQ(report->session_observation->at("after").at("capturedAt"), "t2");
    EXPECT_EQ(report->session_observation->at("scope"), "probe-interval-boundaries-not-per-request-trace");
    // The stub readbacks hold only a label and an empty error list, nothing that names an owner,
    // and the flag is false for such a pair.
    EXPECT_EQ(report->session_observation->at("consistentBoundaryOwnership"), false);

    auto value = report->to_value();
    ASSERT_TRUE(value);
    // Comparing the whole key list catches an added key as well as a missing one.
    std::vector<std::string> keys;
    for (const auto& [key, member] : value->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"explicitSystemProxy", "generatedAt", "legacySystemProxyProbe",
                                              "localProxy", "sessionObservation", "systemProxyEnabled",
                                              "systemProxyServer"}));
    // Targets keep the order of the site table, so the first is "taobao".
    const json::Value& first = value->at("localProxy").at("targets").at(0);
    EXPECT_EQ(first.at("key"), "taobao");
    EXPECT_EQ(first.at("statusCode"), 200);
    EXPECT_TRUE(first.at("error").is_null());
}

TEST_F(BudgetedDiagnostics, WhichSystemProxyIsProbed) {
    const std::string through = "127.0.0.1:" + std::to_string(system_.port());
    struct SettingsCase {
        const char* name;
        bool enabled;
        std::optional<std::string> server;
        std::optional<std::string> explicit_reason;  // the probe's reason when it did not run
    };
    const SettingsCase cases[] = {
        {"switched off", false, through, "System proxy is disabled"},
        {"on without a server", true, std::nullopt, "System proxy enabled but server is missing"},
        {"on with an empty server", true, "", "System proxy enabled but server is missing"},
        {"per protocol, https entry", true, "http=127.0.0.1:1;https=" + through, std::nullopt},
        {"per protocol, http entry", true, "ftp=127.0.0.1:1; HTTP=" + through, std::nullopt},
        {"per protocol, socks only", true, "socks=" + through, "System proxy enabled but server is missing"},
        {"with a scheme", true, "http://" + through, std::nullopt},
        {"with a scheme and a trailing slash", true, "HTTPS://" + through + "/", std::nullopt},
        {"per protocol with schemes", true, "http=http://127.0.0.1:1;https=https://" + through + "/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_system_proxy(c.enabled, c.server);
        // The cases share one fixture and the proxy's count only grows, so each case is measured
        // against its own starting value.
        const int connections_before = system_.connections();
        auto report = collect_proxy_diagnostics(20s, sources());
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(report->system_proxy_enabled, c.enabled);
        // The report carries the stored text unchanged, with scheme, slash or protocol list; only
        // the probe uses the address taken from it.
        EXPECT_EQ(report->system_proxy_server, c.server);
        EXPECT_TRUE(report->local_proxy.domestic_reachable);
        // Comparing with the whole probe_not_run result also shows that no target or reachability
        // flag was filled in.
        if (c.explicit_reason) {
            EXPECT_EQ(report->explicit_system_proxy, probe_not_run(*c.explicit_reason));
            EXPECT_EQ(system_.connections(), connections_before);
        } else {
            EXPECT_TRUE(report->explicit_system_proxy.google_reachable);
            EXPECT_GT(system_.connections(), connections_before);
        }
        EXPECT_EQ(report->legacy_system_proxy_probe,
                  probe_not_run("Legacy external system proxy diagnostics are disabled in the desktop client"));
    }
}

// The ProxyServer value as the Internet Settings hold it, read back and
// turned into the address the probe goes through.
TEST(SystemProxyAddress, ServerTextsAsWindowsReadsThem) {
    testing::TempMachine machine;
    const std::pair<const char*, std::optional<std::string>> addresses[] = {
        {"proxy.corp:8080", "proxy.corp:8080"},
        {"  proxy.corp:8080 ", "proxy.corp:8080"},
        {"proxy.corp", "proxy.corp"},
        {"http://127.0.0.1:22109", "127.0.0.1:22109"},
        {"HTTPS://proxy.corp:8443", "proxy.corp:8443"},
        {"127.0.0.1:22109/", "127.0.0.1:22109"},
        {"http://127.0.0.1:22109/", "127.0.0.1:22109"},
        {"[::1]:8080", "[::1]:8080"},
        {"http://[::1]:8080/", "[::1]:8080"},
        {"https=s:1;http=h:2", "s:1"},
        {"http=h:2;https=", "h:2"},
        {"HTTP=http://h:2/", "h:2"},
        {"http=http://127.0.0.1:1; https=https://127.0.0.1:22109/", "127.0.0.1:22109"},
        {"ftp=f:1;proxy.corp:8080", "proxy.corp:8080"},
        {"http=h:2;proxy.corp:8080", "proxy.corp:8080"},
        {"socks=s:1080", std::nullopt},
        {"ftp=f:1;socks=s:2", std::nullopt},
        {"", std::nullopt},
        {" ; ;", std::nullopt},
        {"http://", std::nullopt},
        {"=h:1;https=;http=http:///", std::nullopt},
    };
    for (const auto& [server, address] : addresses) {
        set_system_proxy(true, server);
        auto settings = system_proxy::read_system_proxy_settings();
        ASSERT_TRUE(settings) << settings.error();
        // The reader must hand back the text untouched, spaces included, so that all the
        // interpretation is seen to happen in system_proxy_address. This also guarantees a value
        // for the dereference below.
        ASSERT_EQ(settings->server, server);
        EXPECT_EQ(system_proxy_address(*settings->server), address) << server;
    }
}

// A tool's "http://127.0.0.1:22109" is the kernel's local listener, probed as
// such; the report keeps the text as stored.
TEST_F(BudgetedDiagnostics, SystemProxyWrittenWithASchemeIsTheLocalListener) {
    set_system_proxy(true, "http://127.0.0.1:22109");
    DiagnosticsSources s = sources();
    s.local_proxy_url = std::string(kLocalProxyUrl);
    std::vector<std::string> through;
    std::mutex through_mutex;
    // The two probes run on threads of their own, hence the lock. The stub opens no connection, so
    // the test does not depend on what listens on the real port.
    s.probe = [&](const std::string& proxy_url, std::chrono::milliseconds) {
        std::lock_guard lock(through_mutex);
        through.push_back(proxy_url);
        return probe_not_run(std::nullopt);
    };
    auto report = collect_proxy_diagnostics(20s, s);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(through, (std::vector<std::string>{"http://127.0.0.1:22109", "http://127.0.0.1:22109"}));
    EXPECT_EQ(report->system_proxy_server, "http://127.0.0.1:22109");
}

TEST_F(BudgetedDiagnostics, ProbeThreadsEndingAbnormally) {
    set_system_proxy(true, "127.0.0.1:" + std::to_string(system_.port()));
    DiagnosticsSources s = sources();
    std::vector<std::chrono::milliseconds> timeouts;
    std::mutex timeouts_mutex;
    // The return type must be spelled out: a body that only throws would be deduced as void and
    // would not fit the probe's signature. The timeout is recorded before the throw, so it
    // survives the failure.
    s.probe = [&](const std::string&, std::chrono::milliseconds timeout) -> ProbeResult {
        {
            std::lock_guard lock(timeouts_mutex);
            timeouts.push_back(timeout);
        }
        throw std::runtime_error("lost");
    };
    auto report = collect_proxy_diagnostics(3s, s);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->local_proxy, probe_not_run("Local proxy diagnostic thread panicked"));
    EXPECT_EQ(report->explicit_system_proxy, probe_not_run("Explicit system proxy diagnostic thread panicked"));
    // A lost probe costs only its own result; the closing readback is still taken and the
    // observation still built.
    EXPECT_TRUE(report->session_observation.has_value());
    // Each probe was limited to what was left of the budget.
    ASSERT_EQ(timeouts.size(), 2u);
    for (auto timeout : timeouts) {
        EXPECT_LE(timeout, 3000ms);
        EXPECT_GT(timeout, 0ms);
    }
    // A larger budget still limits a probe to 15 s.
    timeouts.clear();
    (void)collect_proxy_diagnostics(60s, s);
    // The stub still refers to the same vector, which now holds only this run's values. Nearly 60
    // s remain when the probes start, so the cap decides and the value is exact.
    for (auto timeout : timeouts) EXPECT_EQ(timeout, 15000ms);
}

TEST_F(BudgetedDiagnostics, FallbackWhenTheSettingsCannotBeRead) {
    // The whole key has to go. A missing ProxyServer value alone is an ordinary state that yields
    // a report, whereas a missing key makes the read itself fail.
    ASSERT_TRUE(platform::registry_delete_key(platform::RegistryHive::CurrentUser, system_proxy::kInternetSettingsKey));
    auto settings_error = system_proxy::read_system_proxy_settings();
    ASSERT_FALSE(settings_error);
    // The collection passes the failure on as an error; turning it into a report is the work of
    // the wrapper called below.
    EXPECT_FALSE(collect_proxy_diagnostics(20s, sources()));

    testing::FakeTime time;
    DiagnosticsSources s = sources();
    s.clock = &time;
    json::Value report = run_budgeted_proxy_diagnostics(20s, s);
    const json::Value not_run_without_reason = json::Value::parse(
        R"({"domesticReachable":false,"failureReason":null,"globalReachable":false,"googleReachable":false,)"
        R"("lastProbeAt":null,"localProxyReady":false,"targets":[]})");
    // Only the local entry carries the error text; the other two have a null reason, unlike the
    // report for a spent budget.
    json::Value local = not_run_without_reason;
    local["failureReason"] = settings_error.error();
    EXPECT_EQ(report, (json::Value{{"explicitSystemProxy", not_run_without_reason},
                                   {"generatedAt", "2025-03-04T05:06:07+00:00"},
                                   {"legacySystemProxyProbe", not_run_without_reason},
                                   {"localProxy", local},
                                   {"systemProxyEnabled", false},
                                   {"systemProxyServer", nullptr}}))
        << json::to_compact(report);
    // The settings are read before the first readback and the first connection, so their failure
    // ends both runs with nothing sent.
    EXPECT_EQ(local_.connections(), 0);
    EXPECT_EQ(readbacks_, 0);
}

}  // namespace
}  // namespace pyrrox::proxy_diagnostics
