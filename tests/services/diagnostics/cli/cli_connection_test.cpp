// The diagnostic command line beside a real proxy connection: the GUI
// stand-in connects the built host, the stand-in kernel and Debian's v2ray on
// the kernel's fixed ports; the built pyrrox then reads the connected state
// and the kernel's listeners, and the command line's probes reach HTTPS sites
// on loopback through the kernel's HTTP listener.
#include <gtest/gtest.h>

#include <string>

#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/cli/cli_proxy_diagnostics.h"
#include "services/diagnostics/proxy_diagnostics/scripted_connect_proxy.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "support/built_installation.h"

namespace pyrrox::diagnostic_cli {
namespace cli_connection_test {

using runtime_host::end_to_end::EndToEnd;
using runtime_state::RuntimeStatus;

class DiagnosticCliConnection : public EndToEnd {};

TEST_F(DiagnosticCliConnection, AProxyConnectionShowsConnectedAndCarriesTheProbes) {
    proxy_diagnostics::test::LoopbackSites sites(dir_);
    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();

    auto runtime = pyrrox::testing::run_process(pyrrox::testing::pyrrox_executable(), {"--diagnostic-cli", "runtime"},
                                                machine_.environment());
    ASSERT_EQ(runtime.exit_code, 0) << runtime.err << runtime.out;
    json::Value doc = json::Value::parse(runtime.out);
    EXPECT_EQ(doc["status"], "ok") << runtime.out;
    EXPECT_EQ(doc["data"]["runtimeState"]["runtimeStatus"], "connected") << runtime.out;
    // The kernel runs in the host, not in this process: it counts because it
    // owns both listeners.
    EXPECT_EQ(doc["data"]["proxyHealth"]["portsReady"], true) << runtime.out;

    // The connection set the system proxy to the kernel's listener, so both
    // probes go through the kernel and over the node to the sites.
    pyrrox::testing::ScopedBuiltInstallation installation;
    proxy_diagnostics::DiagnosticsSources sources;
    sources.sites = {{{"taobao", sites.url(200)}, {"bing", sites.url(200)}, {"github", sites.url(404)},
                      {"google", sites.url(200)}},
                     sites.ca_pem()};
    const CliProxyDiagnostics collected = collect_cli_proxy_diagnostics(sources);
    EXPECT_EQ(collected.local_proxy_down, std::nullopt);
    const json::Value& data = collected.data;
    EXPECT_EQ(data["systemProxyEnabled"], true) << json::to_compact(data);
    for (const char* probe : {"explicitSystemProxy", "localProxy"}) {
        SCOPED_TRACE(probe);
        EXPECT_EQ(data[probe]["localProxyReady"], true) << json::to_compact(data[probe]);
        EXPECT_TRUE(data[probe]["failureReason"].is_null()) << json::to_compact(data[probe]);
        ASSERT_EQ(data[probe]["targets"].size(), 4u) << json::to_compact(data[probe]);
        for (const auto& target : data[probe]["targets"]) {
            EXPECT_EQ(target["reachable"], true) << json::to_compact(target);
        }
    }
    EXPECT_EQ(sites.requests(), 8);

    ASSERT_EQ(command("disconnect"), "ok");
    EXPECT_TRUE(wait_for_status(RuntimeStatus::Off, intent_revision())) << snapshot_text();
}

}  // namespace cli_connection_test
}  // namespace pyrrox::diagnostic_cli
