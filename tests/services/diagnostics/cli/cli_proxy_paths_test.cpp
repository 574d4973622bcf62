// The proxy diagnostics of the command line with doubles for the system proxy
// reader and the probe: which proxies are probed, and what stands in for a
// probe that does not run.
#include "services/diagnostics/cli/cli_proxy_diagnostics.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_time.h"

namespace pyrrox::diagnostic_cli {
namespace {

using json::Value;
using runtime_state::ProbeResult;
using system_proxy::SystemProxyState;

// Each test sets the fields, calls collect() and then reads what came back. The system proxy
// reader, the listening check and the probe are all answered from these fields, while probed and
// down record which proxies were dialled and whether the local proxy was reported missing. The
// returned value is the data document itself.
struct ProxyRun {
    pyrrox::testing::FakeTime time;
    std::vector<std::string> probed;
    // Starts as a successful read of a default state; assigning fail(...) instead makes the reader
    // itself fail, which is a different case from a proxy that is switched off.
    Result<SystemProxyState> settings = SystemProxyState{};
    bool listening = true;  // something accepts at the local proxy's address
    std::optional<std::string> down;

    // The lambdas capture this, so the run has to outlive the collection, which it does because
    // sources is local to this call. probed is appended to and not cleared here, so a test uses a
    // fresh run for each collection.
    Value collect() {
        proxy_diagnostics::DiagnosticsSources sources;
        sources.clock = &time;
        sources.read_system_proxy = [this] { return settings; };
        // The expectation sits inside the double, so asking about an address other than the local
        // proxy's, such as the system proxy's, fails the test at the moment of the question.
        sources.proxy_listening = [this](const std::string& proxy_url) {
            EXPECT_EQ(proxy_url, "http://127.0.0.1:22109");
            return listening;
        };
        sources.probe = [this](const std::string& proxy_url, std::chrono::milliseconds) {
            probed.push_back(proxy_url);
            ProbeResult result = proxy_diagnostics::probe_not_run(std::nullopt);
            result.local_proxy_ready = true;
            return result;
        };
        CliProxyDiagnostics collected = collect_cli_proxy_diagnostics(sources);
        down = collected.local_proxy_down;
        return collected.data;
    }
};

SystemProxyState proxy_state(bool enabled, std::optional<std::string> server) {
    SystemProxyState state;
    state.enabled = enabled;
    state.server = std::move(server);
    return state;
}

TEST(DiagnosticCliProxyPaths, ProbesTheProxiesTheSettingsName) {
    struct Row {
        const char* name;
        SystemProxyState settings;
        std::vector<std::string> probed;  // in probe order: the system proxy's, then the local one
        // Held as a JSON value so that a null reason can be compared directly with the document's
        // member.
        Value explicit_reason;            // null: the probe ran
    };
    const std::vector<Row> rows = {
        {"Disabled", proxy_state(false, "127.0.0.1:8080"), {"http://127.0.0.1:22109"}, "System proxy is disabled"},
        {"NoServer", proxy_state(true, std::nullopt), {"http://127.0.0.1:22109"},
         "System proxy enabled but server is missing"},
        {"PlainServer", proxy_state(true, "127.0.0.1:8080"), {"http://127.0.0.1:8080", "http://127.0.0.1:22109"},
         nullptr},
        {"PerProtocolServer", proxy_state(true, "http=10.0.0.1:80;https=10.0.0.2:443;socks=10.0.0.3:1080"),
         {"http://10.0.0.2:443", "http://127.0.0.1:22109"}, nullptr},
        {"SocksOnly", proxy_state(true, "socks=10.0.0.3:1080"), {"http://127.0.0.1:22109"},
         "System proxy enabled but server is missing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProxyRun run;
        run.settings = row.settings;
        Value data = run.collect();
        EXPECT_EQ(run.probed, row.probed);
        EXPECT_EQ(run.down, std::nullopt);
        EXPECT_EQ(data["explicitSystemProxy"]["failureReason"], row.explicit_reason);
        EXPECT_EQ(data["explicitSystemProxy"]["localProxyReady"], row.explicit_reason.is_null());
        EXPECT_EQ(data["localProxy"]["localProxyReady"], true);
        EXPECT_EQ(data["systemProxyEnabled"], row.settings.enabled);
        EXPECT_EQ(data["legacySystemProxyProbe"]["failureReason"],
                  "Legacy external system proxy diagnostics are disabled in the desktop client");
        EXPECT_EQ(data["generatedAt"], "2025-03-04T05:06:07+00:00");
        EXPECT_FALSE(data.contains("sessionObservation"));
    }
}

// Nothing listening at the local proxy (the client is Off): no probe at all,
// through it or through the system proxy; each says why, and so does the
// message the commands answer with.
TEST(DiagnosticCliProxyPaths, WithoutALocalProxyNothingIsProbed) {
    // Spelled out in full and not built with the production helper, so a change of wording shows
    // up here.
    const std::string message =
        "the local proxy is not running (nothing listens on 127.0.0.1:22109); this command probes the sites "
        "through the local proxy of a running connection, so connect first; the proxy-only self test of the "
        "Diagnostics screen starts a proxy of its own";
    struct Row {
        const char* name;
        SystemProxyState settings;
        std::string explicit_reason;
    };
    // A reason that already rules out the system proxy probe wins over the missing local proxy.
    // Only PlainServer, which would otherwise be probed, takes the local proxy's message.
    const std::vector<Row> rows = {
        {"Disabled", proxy_state(false, "127.0.0.1:8080"), "System proxy is disabled"},
        {"PlainServer", proxy_state(true, "127.0.0.1:8080"), message},
        {"NoServer", proxy_state(true, std::nullopt), "System proxy enabled but server is missing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProxyRun run;
        run.settings = row.settings;
        run.listening = false;
        Value data = run.collect();
        EXPECT_TRUE(run.probed.empty()) << run.probed.size();
        EXPECT_EQ(run.down, message);
        EXPECT_EQ(data["localProxy"]["failureReason"], message);
        EXPECT_EQ(data["localProxy"]["targets"], Value::array());
        EXPECT_EQ(data["localProxy"]["localProxyReady"], false);
        EXPECT_EQ(data["explicitSystemProxy"]["failureReason"], row.explicit_reason);
        EXPECT_EQ(data["explicitSystemProxy"]["targets"], Value::array());
        EXPECT_EQ(data["systemProxyEnabled"], row.settings.enabled);
    }
}

TEST(DiagnosticCliProxyPaths, AnUnreadableSettingProbesNothing) {
    ProxyRun run;
    run.settings = fail("Internet Settings unreadable");
    // The whole document is compared, so the error object replaces every part, localProxy
    // included. The local proxy goes unprobed even though listening is still true in this run.
    EXPECT_EQ(run.collect(), Value::parse(R"({"error":"Internet Settings unreadable"})"));
    EXPECT_TRUE(run.probed.empty());
}

}  // namespace
}  // namespace pyrrox::diagnostic_cli
