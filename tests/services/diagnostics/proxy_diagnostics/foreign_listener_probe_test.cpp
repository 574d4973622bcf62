// The probes a diagnostic run sends through the local proxy, with another
// program on the kernel's HTTP port that answers 502 to everything (the very
// picture of a dead node): neither the connectivity probe of the run's proxy
// diagnostics nor the address echo through the local proxy goes through it;
// both are limited with the sentence naming the port and the program.
#include <gtest/gtest.h>

#include "foundation/diagnostic_endpoints.h"
#include "scripted_connect_proxy.h"
#include "services/diagnostics/assembly/public_egress_probe.h"
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/built_installation.h"
#include "support/fake_public_services.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::proxy_diagnostics {
namespace {

using namespace std::chrono_literals;

TEST(ForeignListenerProbe, TheRunsProbesGoThroughNothingAndNameTheProgram) {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::ScopedBuiltInstallation installation;
    test::LoopbackSites sites(dir);
    testing::FakePublicServices services;
    ScopedDiagnosticEndpoints endpoints(services.echo_endpoints(/*by_name=*/false));
    testing::FakeTime time;

    const std::string requests = (dir.path() / "requests.txt").string();
    testing::PipedProcess holder(testing::helper_executable("port_holder"), {"22109", "502", requests},
                                 machine.environment());
    const std::string ready = holder.read_line();
    ASSERT_TRUE(ready.starts_with("listening ")) << ready;
    const std::string sentence = "127.0.0.1:22109 is used by another program: port_holder (process " +
                                 ready.substr(10) + "). Close it, or quit the other proxy client, and connect again.";

    DiagnosticsSources sources;
    sources.sites = {{{"taobao", sites.url(200)}, {"bing", sites.url(200)}, {"github", sites.url(404)},
                      {"google", sites.url(200)}},
                     sites.ca_pem()};
    sources.read_system_proxy = [] { return Result<system_proxy::SystemProxyState>(system_proxy::SystemProxyState{}); };
    auto report = collect_proxy_diagnostics(20s, sources);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->local_proxy.failure_reason, sentence);
    EXPECT_FALSE(report->local_proxy.local_proxy_ready);
    EXPECT_TRUE(report->local_proxy.targets.empty());

    const json::Value egress = diagnostic_assembly::probe_public_egress_after_local_proxy(20s, time);
    EXPECT_EQ(egress["status"], "limited") << egress.dump();
    EXPECT_EQ(egress["reason"], sentence) << egress.dump();

    EXPECT_EQ(sites.requests(), 0);
    EXPECT_EQ(services.total_requests(), 0);
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_EQ(testing::read_file(requests), "") << "a probe went through the other program";
}

}  // namespace
}  // namespace pyrrox::proxy_diagnostics
