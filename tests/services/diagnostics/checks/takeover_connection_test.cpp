// The takeover section over a real run: the GUI stand-in connects the built
// host, the stand-in kernel and Debian's v2ray on a simulated machine with a
// physical Wi-Fi adapter; the native collector's snapshots before, after and
// at the end, and the runtime snapshot after connecting, go into the section
// and into a whole runner report. A key the collector or the runtime writes
// one way and a check reads another shows here.
#include <gtest/gtest.h>

#include <string>

#include "foundation/json/writer.h"
#include "runtime_state/runtime_view.h"
#include "services/diagnostics/checks/connection_helpers.h"
#include "services/diagnostics/checks/takeover_section.h"
#include "services/diagnostics/runner/runner.h"
#include "services/diagnostics/sections/section_network_double.h"
#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/network/windows_native/native_snapshot.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"

namespace pyrrox::diagnostic_checks {
namespace takeover_connection_test {

using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using runtime_host::end_to_end::EndToEnd;
using runtime_state::RuntimeStatus;

using connection_testing::describe;
using connection_testing::item_of;
using connection_testing::quiet_proxy_sources;
using connection_testing::sim;

class TakeoverConnection : public EndToEnd {
protected:
    void SetUp() override {
        sim(machine_, {"adapter", "remove", "Ethernet"});
        sim(machine_, {"adapter", "add", "Wi-Fi", "--physical", "--index", "14", "--address", "10.20.0.5/24",
                       "--gateway", "10.20.0.1", "--dns", "10.20.0.53"});
        start();
        input_.app_version = "1.0.0";
        input_.platform = "windows";
        input_.generated_at = "2026-01-02T03:04:05+00:00";
        input_.system_snapshot_before = windows_native::capture_native_system_snapshot_before(sources_);
    }

    // Connects `mode` and takes the after-connect snapshots.
    void connect(const std::string& mode) {
        ASSERT_EQ(command("connect " + mode + " global " + link_), "ok");
        ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_revision())) << snapshot_text();
        input_.system_snapshot_after = windows_native::capture_native_system_snapshot("after", sources_);
        runtime_state::SharedState shared;
        kernel_process::KernelProcessState kernel;
        input_.after_runtime = runtime_snapshot::build_runtime_snapshot_json(shared, kernel, "after-connect");
        input_.system_snapshot_final = windows_native::capture_native_system_snapshot("final", sources_);
    }

    const windows_native::SnapshotSources sources_ = quiet_proxy_sources();
    RunnerInput input_;
};

TEST_F(TakeoverConnection, ATunGlobalConnectionIsTakenOverAndAProxyOneSkipsTheAdapter) {
    connect("tun");
    const DiagnosticSection tun = build_system_network_takeover_section(input_);
    ASSERT_EQ(tun.items.size(), 10u);
    for (const auto& item : tun.items) EXPECT_NE(item.status, DiagnosticStatus::Fail) << describe(tun);
    for (const char* name :
         {"tun-adapter-after-connect", "default-route-after-connect", "local-network-route-preservation"}) {
        EXPECT_EQ(item_of(tun, name).status, DiagnosticStatus::Pass)
            << describe(tun) << json::to_compact(input_.after_runtime);
    }
    // The whole report holds the section at place 23, after the self check and 21 others.
    auto report = diagnostic_runner::run_diagnostic_runner(
        input_, diagnostic_runner::standard_runner_services(system_clock(), real_sleeper(),
                                                            diagnostic_sections::testing::runner_test_network()));
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->sections.size(), 25u);
    EXPECT_EQ(report->sections[22].key, "system");
    EXPECT_EQ(report->sections[22].items.size(), 10u);

    connect("proxy");
    const DiagnosticSection proxy = build_system_network_takeover_section(input_);
    EXPECT_EQ(item_of(proxy, "tun-adapter-after-connect").status, DiagnosticStatus::Skipped) << describe(proxy);
    // The runtime marks a proxy connection's routes applied too.
    EXPECT_EQ(input_.after_runtime["enforcementState"]["routesApplied"], true);
    EXPECT_EQ(item_of(proxy, "default-route-after-connect").status, DiagnosticStatus::Skipped) << describe(proxy);
    EXPECT_NE(proxy.status, DiagnosticStatus::Fail) << describe(proxy);
}

}  // namespace takeover_connection_test
}  // namespace pyrrox::diagnostic_checks
