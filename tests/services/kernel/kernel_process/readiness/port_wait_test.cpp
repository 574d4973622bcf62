// The wait for the kernel's local ports: the kernel's exit ends it at once, the
// ports count only when the owner table shows the kernel owning both, and the
// plain connects decide only when that table cannot be read.
#include "services/kernel/kernel_process/port_wait.h"
#include "services/kernel/kernel_process/tun_interface.h"

#include <gtest/gtest.h>

#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "kernel_test_support.h"

namespace pyrrox::kernel_process {
namespace {

using namespace std::chrono_literals;
using testing::set_tcp_owner_rows;

class PortWait : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_ = test::start_shell("exec /bin/sleep 600");
        pid_ = kernel_.identity().pid;
    }
    void TearDown() override {
        if (kernel_.valid()) (void)kernel_.terminate(1);
    }
    // From `at` of waiting on, the owner table shows `rows`.
    void rows_from(std::chrono::milliseconds at, std::vector<testing::TcpOwnerRow> rows) {
        time_.on_sleep = [this, at, rows](auto) {
            if (time_.elapsed() == at) set_tcp_owner_rows(rows);
        };
    }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    platform::ChildProcess kernel_;
    std::uint32_t pid_ = 0;
};

TEST_F(PortWait, KernelThatExitsEndsTheWaitWithItsStatus) {
    time_.on_sleep = [this](auto) {
        if (time_.elapsed() == 1s) {
            ASSERT_TRUE(kernel_.terminate(1));
            ASSERT_TRUE(kernel_.wait_for(5s));  // gone before the next poll looks
        }
    };
    auto waited = wait_for_kernel_ports(kernel_, time_, time_);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "sing-box exited before becoming ready: exit code: 1");
    EXPECT_EQ(time_.elapsed(), 1s);
}

// A kernel that ends by itself takes its adapter with it: the wait for the
// adapter's name ends at its exit, not 20 s later.
TEST_F(PortWait, KernelThatExitsEndsTheTunInterfaceWaitToo) {
    time_.on_sleep = [this](auto) {
        if (time_.elapsed() == 1s) {
            ASSERT_TRUE(kernel_.terminate(1));
            ASSERT_TRUE(kernel_.wait_for(5s));
        }
    };
    auto waited = wait_for_tun_interface("Pyrrox TUN-090503-77", kernel_, time_, time_);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.code(), kKernelExited);
    EXPECT_EQ(waited.error(), "sing-box exited before its TUN interface was ready: exit code: 1");
    EXPECT_EQ(time_.elapsed(), 1s);

    // While it runs, the adapter it made ends the wait.
    auto running = test::start_shell("exec /bin/sleep 600");
    testing::add_adapters({testing::tun_adapter("Pyrrox TUN-090503-78", 41)});
    testing::FakeTime later;
    EXPECT_TRUE(wait_for_tun_interface("Pyrrox TUN-090503-78", running, later, later));
    EXPECT_EQ(later.elapsed(), 0s);
    (void)running.terminate(1);
}

TEST_F(PortWait, OnePortOnlyTimesOutAfterTwentySeconds) {
    set_tcp_owner_rows({{22108, "127.0.0.1", pid_}});
    auto waited = wait_for_kernel_ports(kernel_, time_, time_);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "timed out waiting for sing-box local proxy ports");
    EXPECT_EQ(time_.elapsed(), 20s);
    EXPECT_EQ(time_.sleeps(), std::vector<std::chrono::nanoseconds>(80, 250ms));
}

TEST_F(PortWait, ForeignOwnerOfBothPortsIsNotTheKernel) {
    set_tcp_owner_rows({{22108, "127.0.0.1", pid_ + 1000}, {22109, "127.0.0.1", pid_ + 1000}});
    rows_from(2s, {{22108, "127.0.0.1", pid_ + 1000}, {22108, "127.0.0.1", pid_}, {22109, "0.0.0.0", pid_}});
    auto waited = wait_for_kernel_ports(kernel_, time_, time_);
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_EQ(time_.elapsed(), 2s);
}

TEST_F(PortWait, UnreadableOwnerTableFallsBackToConnects) {
    testing::inject_fault(testing::fault("GetExtendedTcpTable", platform::sim::FaultKind::Fail, 5).always());
    testing::FixedPortListener socks(22108);
    time_.on_sleep = [&](auto) { socks.take_pending(); };
    auto waited = wait_for_kernel_ports(kernel_, time_, time_);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "timed out waiting for sing-box local proxy ports");

    // Whoever accepts on both ports passes now: the table that would tell is unreadable.
    testing::FixedPortListener http(22109);
    testing::FakeTime later;
    waited = wait_for_kernel_ports(kernel_, later, later);
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_EQ(later.elapsed(), 0s);
}

}  // namespace
}  // namespace pyrrox::kernel_process
