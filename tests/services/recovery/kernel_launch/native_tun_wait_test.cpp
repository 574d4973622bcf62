// The wait for the kernel's own TUN: the budget on the injected clock with its
// pauses, the kernel watched around every read-back, and the last read-back
// error carried into the time-out.
#include "services/recovery/kernel_launch/native_tun_wait.h"

#include <gtest/gtest.h>

#include "services/kernel/kernel_process/port_wait.h"
#include "services/kernel/kernel_process/readiness/kernel_test_support.h"
#include "support/fake_time.h"
#include "support/sim_kernel_tun.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_launch {
namespace {

using namespace std::chrono_literals;
using system_route_native_tun::NativeTunReadback;
using Sleeps = std::vector<std::chrono::nanoseconds>;

class NativeTunWait : public ::testing::Test {
protected:
    void SetUp() override { kernel_ = kernel_process::test::start_shell("exec /bin/sleep 30"); }
    void TearDown() override {
        if (kernel_.valid()) (void)kernel_.terminate(1);
    }
    Result<NativeTunReadback> wait(std::chrono::nanoseconds budget, const NativeTunReadbackAttempt& attempt = {},
                                   const json::Value& config = testing::kernel_config_with(testing::kernel_tun_inbound())) {
        return wait_for_kernel_native_tun(config, budget, kernel_, time_, time_, attempt);
    }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    platform::ChildProcess kernel_;
};

TEST_F(NativeTunWait, ATunThatAppearsLateEndsTheWaitAtTheNextReadback) {
    time_.on_sleep = [this](auto) {
        if (time_.elapsed() == 150ms) testing::add_kernel_tun();
    };
    auto r = wait(20s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->interface_index, testing::kKernelTunIndex);
    EXPECT_EQ(r->routes_v4, 2u);
    EXPECT_TRUE(r->ipv6_route_applied);
    EXPECT_EQ(time_.sleeps(), (Sleeps{75ms, 75ms}));
}

TEST_F(NativeTunWait, TheBudgetEndsTheWaitWithTheLastReadbackError) {
    // The adapter is there from 150 ms on, but its routes never are.
    time_.on_sleep = [this](auto) {
        if (time_.elapsed() == 150ms) testing::add_kernel_tun({}, {});
    };
    auto r = wait(200ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "kernel native TUN readiness timed out: kernel native TUN route coverage incomplete family=ipv4; "
              "client will not add fallback routes");
    EXPECT_EQ(time_.sleeps(), (Sleeps{75ms, 75ms, 50ms}));  // never past the budget
}

TEST_F(NativeTunWait, AZeroBudgetEndsAtOnceWithoutReadingBack) {
    int attempts = 0;
    auto r = wait(0ns, [&](const json::Value&) -> Result<NativeTunReadback> {
        ++attempts;
        return NativeTunReadback{};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "kernel native TUN readiness timed out: native configuration has not been observed");
    EXPECT_EQ(attempts, 0);
    EXPECT_TRUE(time_.sleeps().empty());
}

TEST_F(NativeTunWait, ABadInboundFailsBeforeWaiting) {
    auto inbound_with = [](const char* key, json::Value value) {
        auto inbound = testing::kernel_tun_inbound();
        inbound[key] = std::move(value);
        return testing::kernel_config_with(inbound);
    };
    auto two = testing::kernel_config_with(testing::kernel_tun_inbound());
    two["inbounds"].push_back(testing::kernel_tun_inbound());
    const std::pair<json::Value, std::string> cases[] = {
        {two, "kernel TUN observation requires one configured inbound"},
        {inbound_with("dns_mode", "Hijack"), "kernel native TUN ownership contract is not enabled"},
        {inbound_with("address", {"172.19.0.1"}), "native TUN CIDR is invalid"},
        {inbound_with("route_address", {"10.0.0.0/33"}), "native TUN CIDR prefix is out of range"},
        {inbound_with("route_exclude_address", {"fd00::/129"}), "native TUN CIDR prefix is out of range"},
        {inbound_with("route_exclude_address", "10.0.0.0/8"), "native TUN CIDR list is invalid"},
    };
    for (const auto& [config, message] : cases) {
        auto r = wait(20s, {}, config);
        ASSERT_FALSE(r) << config.dump();
        EXPECT_EQ(r.error(), message) << config.dump();
    }
    EXPECT_TRUE(time_.sleeps().empty());
}

TEST_F(NativeTunWait, SuccessOnlyAfterTheBudgetIsNotSuccess) {
    auto r = wait(200ms, [&](const json::Value&) -> Result<NativeTunReadback> {
        time_.advance(250ms);  // a read-back that takes longer than the budget
        return NativeTunReadback{};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "kernel native TUN readiness completed after its deadline");
}

TEST_F(NativeTunWait, AKernelExitDuringAReadbackWinsOverItsSuccess) {
    auto r = wait(20s, [&](const json::Value&) -> Result<NativeTunReadback> {
        EXPECT_TRUE(kernel_.terminate(1));
        EXPECT_TRUE(kernel_.wait_for(5s));
        return NativeTunReadback{};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.code(), kernel_process::kKernelExited);
    EXPECT_EQ(r.error(), "sing-box exited during native TUN readiness: exit code: 1");
}

TEST_F(NativeTunWait, AKernelThatHasExitedIsReportedBeforeAnyReadback) {
    ASSERT_TRUE(kernel_.terminate(1));
    ASSERT_TRUE(kernel_.wait_for(5s));
    kernel_ = kernel_process::test::start_shell("exit 3");
    ASSERT_TRUE(kernel_.wait_for(5s));
    int attempts = 0;
    auto r = wait(20s, [&](const json::Value&) -> Result<NativeTunReadback> {
        ++attempts;
        return NativeTunReadback{};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sing-box exited during native TUN readiness: exit code: 3");
    EXPECT_EQ(attempts, 0);
}

}  // namespace
}  // namespace pyrrox::kernel_launch
