// The after-connect phase on a simulated machine: the stand-in kernel with a
// TUN inbound comes up while the phase's takeover wait polls the native
// snapshot, and the wait's record, matched, ends on a snapshot that lists the
// adapter; the native snapshot itself is not taken.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "services/diagnostics/assembly/takeover_wait.h"
#include "services/diagnostics/one_click/after_connect_snapshots.h"
#include "services/diagnostics/one_click/phase_collector_doubles.h"
#include "support/background_process.h"
#include "support/temp_machine.h"

namespace pyrrox::one_click {
namespace after_connect_machine_test {

using namespace std::chrono_literals;

TEST(AfterConnectPhaseOnMachine, TheTakeoverWaitSeesTheKernelsAdapter) {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing_support::CollectorDoubles doubles;
    const std::uint16_t socks = testing::free_port();
    const testing::Document document = testing::direct_tun_document(dir, socks, "Pyrrox TUN", {});
    std::optional<testing::RunningKernel> kernel;
    doubles.time.on_sleep = [&](auto) {
        if (!kernel) kernel.emplace(dir, document, socks, machine.elevated_environment());
    };
    PhaseCollectors collectors = doubles.collectors();
    collectors.takeover_wait = [&](const std::optional<std::string>& name, std::chrono::nanoseconds limit) {
        // The native snapshot itself, on the test's time.
        return diagnostic_assembly::run_system_takeover_wait(name, limit, {{}, &doubles.time, &doubles.time});
    };
    const json::Value summary{{"inbounds", {json::Value{{"tag", "tun-in"}, {"tunName", "Pyrrox TUN"}}}}};

    AfterConnectSnapshots values = collect_after_connect_snapshots(
        collectors, 20s, read_expected_tun_name(summary), true, DiagnosticBaseline{}, json::Value::object());
    ASSERT_TRUE(values.system_takeover_wait);
    const json::Value& wait = *values.system_takeover_wait;
    EXPECT_EQ(wait["status"], "matched") << wait.dump();
    EXPECT_EQ(wait["expectedTunName"], "Pyrrox TUN");
    EXPECT_EQ(wait["lastSnapshot"]["label"], "after-connect-wait");
    ASSERT_TRUE(wait["lastSnapshot"]["tunAdapters"].is_array()) << wait["lastSnapshot"].dump();
    EXPECT_NE(wait["lastSnapshot"]["tunAdapters"].dump().find("Pyrrox TUN"), std::string::npos)
        << wait["lastSnapshot"]["tunAdapters"].dump();
    EXPECT_EQ(values.system_snapshot["skipped"], "system snapshot was supplied by system takeover wait");
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->stop(), 0) << kernel->err();
}

}  // namespace after_connect_machine_test
}  // namespace pyrrox::one_click
