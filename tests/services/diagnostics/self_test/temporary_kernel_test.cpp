// The temporary kernel: the stand-in kernel from a test installation with the
// temporary configuration, ready on its loopback ports; an early exit; a kernel
// whose digest the manifest refuses; a readiness that never comes; the stop.
#include "services/diagnostics/self_test/temporary_kernel.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "platform/sim/process_journal.h"
#include "services/common/process_helper/launch_audit.h"
#include "services/diagnostics/self_test/control_api_snapshot.h"
#include "services/diagnostics/self_test/temporary_config.h"
#include "services/kernel/kernel_process/installation_dir.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "services/diagnostics/self_test/test_node.h"
#include "support/temp_machine.h"

namespace pyrrox::proxy_self_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TemporaryKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path kernel = testing::built_kernel_executable();
        fs::create_directories(install_.path() / "binaries");
        fs::copy_file(kernel, install_.path() / "binaries" / "sing-box.exe");
        fs::copy_file(kernel.parent_path() / "sing-box-version.json",
                      install_.path() / "binaries" / "sing-box-version.json");
        kernel_process::set_installation_dir(install_.path());
        // The stand-in kernel needs a moment of real time to bind; each
        // readiness pause grants it a little.
        time_.on_sleep = [](auto) { std::this_thread::sleep_for(10ms); };
    }
    void TearDown() override { kernel_process::set_installation_dir(std::nullopt); }

    std::string log_text() const {
        auto text = platform::read_file(log_);
        return text ? *text : std::string();
    }

    TemporaryConfig config(const LoopbackPorts& ports) {
        auto built = build_temporary_config(testing_support::tls_node(), {}, ports, log_);
        EXPECT_TRUE(built) << built.error();
        return built ? std::move(built).value() : TemporaryConfig{};
    }

    testing::TempMachine machine_;
    testing::TempDir install_;
    testing::FakeTime time_;
    const platform::Path log_ = machine_.root() / "self-test.log";
};

TEST_F(TemporaryKernelTest, ReadyOnItsPortsThenStoppedOnce) {
    const LoopbackPorts ports = allocate_loopback_ports().value();
    TemporaryConfig cfg = config(ports);
    const json::Value audit_before = process_helper::snapshot_process_launch_audit();
    auto kernel = launch_temporary_kernel(cfg.file.path(), log_);
    ASSERT_TRUE(kernel) << kernel.error();
    ASSERT_TRUE(kernel->holds_process());
    const platform::ProcessIdentity identity = kernel->process()->identity();
    EXPECT_EQ(kernel->pid(), identity.pid);

    const auto ready = wait_loopback_readiness(*kernel, ports, time_, time_);
    ASSERT_TRUE(ready) << ready.error() << "\n" << log_text();
    EXPECT_TRUE(platform::tcp_connect_probe({"127.0.0.1", ports.http, false}, 500ms));

    // The control API asked with the configuration's secret; without it the kernel refuses.
    const json::Value api = probe_control_api_connections(ports.api, cfg.control_api_secret);
    EXPECT_EQ(api["reachable"], true) << api.dump();
    EXPECT_EQ(api["statusCode"], 200);
    EXPECT_EQ(api["connectionCount"], 0);
    EXPECT_TRUE(api["download"].is_number_unsigned()) << api.dump();
    EXPECT_EQ(probe_control_api_connections(ports.api, "")["statusCode"], 401);

    const auto record = platform::sim::process_record(identity).value();
    EXPECT_EQ(record["arguments"], (json::Value{"run", "-c", cfg.file.path().string()}));
    EXPECT_EQ(record["creationFlags"], platform::kCreateNoWindow);
    const json::Value audit = process_helper::snapshot_process_launch_audit();
    EXPECT_EQ(audit["totalCount"], audit_before["totalCount"].get<std::uint64_t>() + 1);
    EXPECT_EQ(audit["recentEntries"].back()["purpose"], "diagnostics.proxy-only-self-test");
    EXPECT_EQ(audit["recentEntries"].back()["programName"], "sing-box.exe");

    stop_temporary_kernel(*kernel);
    EXPECT_FALSE(kernel->holds_process());
    EXPECT_FALSE(platform::process_still_running(identity));
    stop_temporary_kernel(*kernel);  // a second stop has nothing to do
    EXPECT_FALSE(kernel->holds_process());
    EXPECT_FALSE(platform::tcp_connect_probe({"127.0.0.1", ports.http, false}, 200ms));
}

TEST_F(TemporaryKernelTest, AHolderThatGoesStopsItsKernel) {
    const LoopbackPorts ports = allocate_loopback_ports().value();
    TemporaryConfig cfg = config(ports);
    platform::ProcessIdentity identity;
    {
        auto kernel = launch_temporary_kernel(cfg.file.path(), log_);
        ASSERT_TRUE(kernel) << kernel.error();
        identity = kernel->process()->identity();
        ASSERT_TRUE(wait_loopback_readiness(*kernel, ports, time_, time_));
    }
    EXPECT_FALSE(platform::process_still_running(identity));
}

TEST_F(TemporaryKernelTest, AnEarlyExitEndsTheWaitWithItsStatus) {
    const LoopbackPorts ports = allocate_loopback_ports().value();
    testing::FixedPortListener taken(ports.socks);  // `check` accepts the document, `run` cannot bind it
    TemporaryConfig cfg = config(ports);
    auto kernel = launch_temporary_kernel(cfg.file.path(), log_);
    ASSERT_TRUE(kernel) << kernel.error();
    const auto ready = wait_loopback_readiness(*kernel, ports, time_, time_);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), "sing-box exited before loopback readiness status=exit code: 1");
    // The kernel's FATAL line went into the self-test log.
    EXPECT_NE(log_text().find("FATAL"), std::string::npos);
}

TEST_F(TemporaryKernelTest, ARefusedDigestStartsNothing) {
    std::ofstream(install_.path() / "binaries" / "sing-box-version.json", std::ios::trunc)
        << R"({"version":"1.14.0","sha256":")" << std::string(64, '0') << R"("})";
    const LoopbackPorts ports = allocate_loopback_ports().value();
    TemporaryConfig cfg = config(ports);
    const auto processes_before = platform::sim::process_records().value();
    auto kernel = launch_temporary_kernel(cfg.file.path(), log_);
    ASSERT_FALSE(kernel);
    EXPECT_EQ(kernel.error().rfind("sing-box binary digest", 0), 0u) << kernel.error();
    EXPECT_EQ(platform::sim::process_records().value(), processes_before);
}

TEST_F(TemporaryKernelTest, NoKernelInTheInstallation) {
    fs::remove(install_.path() / "binaries" / "sing-box.exe");
    auto kernel = launch_temporary_kernel(machine_.root() / "none.json", log_);
    ASSERT_FALSE(kernel);
    EXPECT_EQ(kernel.error(), "sing-box binary unavailable");
}

TEST(TemporaryKernelReadiness, OnlyTheHttpPortNeverMakesItReady) {
    testing::TempMachine machine;
    testing::FakeTime time;
    const std::uint16_t http = allocate_loopback_port().value();
    const std::uint16_t socks = allocate_loopback_port().value();
    testing::FixedPortListener http_only(http);
    time.on_sleep = [&](auto) { http_only.take_pending(); };  // its backlog never fills
    platform::LaunchRequest request;
    request.executable = "/bin/sleep";
    request.arguments = {"60"};
    auto sleeper = platform::ChildProcess::start(request);
    ASSERT_TRUE(sleeper) << sleeper.error();
    const platform::ProcessIdentity identity = sleeper->identity();
    TemporaryKernel kernel(std::move(sleeper).value());

    const auto ready = wait_loopback_readiness(kernel, {socks, http, 1}, time, time);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), kReadinessTimeout);
    EXPECT_EQ(time.sleeps().size(), 200u);  // a 100 ms pause each until 20 s passed
    EXPECT_TRUE(kernel.holds_process());    // the wait never stops it
    stop_temporary_kernel(kernel);
    EXPECT_FALSE(platform::process_still_running(identity));
}

}  // namespace
}  // namespace pyrrox::proxy_self_test
