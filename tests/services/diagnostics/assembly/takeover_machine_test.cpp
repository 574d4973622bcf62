// The system takeover wait on a simulated machine: the stand-in kernel with a
// TUN inbound, started once the wait has begun, makes its adapter, and the
// native snapshot of a later attempt shows it.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "services/diagnostics/assembly/takeover_wait.h"
#include "services/network/windows_native/native_snapshot.h"
#include "support/fake_time.h"
#include "support/background_process.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_assembly {
namespace {

using namespace std::chrono_literals;

TEST(TakeoverWaitOnMachine, TheKernelsAdapterShowsAfterTheWaitBegan) {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::FakeTime time;
    const std::uint16_t socks = testing::free_port();
    const testing::Document document = testing::direct_tun_document(dir, socks, "Pyrrox TUN", {});
    std::optional<testing::RunningKernel> kernel;
    time.on_sleep = [&](auto) {
        if (!kernel) kernel.emplace(dir, document, socks, machine.elevated_environment());
    };
    windows_native::SnapshotSources quiet;  // WinHTTP as a machine without any proxy answers it
    quiet.proxy.current_user_ie = [] { return Result<windows_native::IeProxySettings>(windows_native::IeProxySettings{}); };
    quiet.proxy.default_winhttp = [] {
        return Result<windows_native::DefaultProxySettings>(windows_native::DefaultProxySettings{1, "", ""});
    };
    const TakeoverWaitSources sources{
        [&quiet](const std::string& label) { return windows_native::capture_native_system_snapshot(label, quiet); }, &time,
        &time};

    const json::Value result = run_system_takeover_wait(std::string("Pyrrox TUN"), 8s, sources);
    EXPECT_EQ(result["status"], "matched") << result.dump();
    ASSERT_EQ(result["samples"].size(), 2u) << result.dump();
    EXPECT_EQ(result["samples"][0]["matched"], false);
    EXPECT_EQ(result["samples"][0]["tunAdapterCount"], 0);
    EXPECT_EQ(result["samples"][1]["matched"], true);
    EXPECT_EQ(result["lastSnapshot"]["label"], "after-connect-wait");
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->stop(), 0) << kernel->err();
}

}  // namespace
}  // namespace pyrrox::diagnostic_assembly
