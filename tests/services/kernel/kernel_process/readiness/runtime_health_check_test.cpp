// The deadline-bounded status read: how long it waits for the state's mutex and
// how much of the time-out the port probe gets.
#include "services/kernel/kernel_process/runtime_health_check.h"

#include <gtest/gtest.h>

#include "support/fake_time.h"
#include "support/temp_machine.h"
#include "kernel_test_support.h"

namespace pyrrox::kernel_process {
namespace {

using namespace std::chrono_literals;

// One call of the readiness probe as the health check made it: the process id it passed, empty
// when no child was stored, and the time it allowed.
struct ProbeCall {
    std::optional<std::uint32_t> pid;
    std::chrono::milliseconds timeout;
};

class HealthCheck : public ::testing::Test {
protected:
    // Records each call instead of probing the machine's ports.
    ReadinessProbe recording_probe() {
        // The lambda holds the fixture's address, so it must not be called after the test ends. It
        // returns a default PortReadiness, so these tests judge the call and its time-out, not
        // port results.
        return [this](std::optional<std::uint32_t> pid, std::chrono::milliseconds timeout) {
            calls_.push_back({pid, timeout});
            return PortReadiness{};
        };
    }
    // An empty list passes too, so callers also check elapsed() to prove that there was a wait.
    void expect_short_sleeps() {
        for (auto s : time_.sleeps()) EXPECT_LE(s, 5ms);
    }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    KernelProcessState state_;
    std::vector<ProbeCall> calls_;
};

TEST_F(HealthCheck, FreeStateProbesAtOnceWithTheRunningChildAndAt300Ms) {
    auto child = test::start_shell("exec /bin/sleep 30");
    // The pid is copied first because the child is moved into the state on the next line.
    const auto pid = child.identity().pid;
    ASSERT_TRUE(store_kernel_child(state_, std::move(child)));
    auto status = runtime_health_check(state_, 1000ms, time_, time_, recording_probe());
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->health.process_running);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].pid, pid);
    // Of the 1000 ms allowed nothing has been spent, yet the probe gets 300 ms: its share is
    // capped.
    EXPECT_EQ(calls_[0].timeout, 300ms);
    EXPECT_TRUE(time_.sleeps().empty());
    // The shell would sleep for 30 seconds, so it is taken back out of the state and ended here.
    auto taken = take_kernel_child(state_);
    ASSERT_TRUE(taken && *taken);
    (void)(*taken)->terminate(1);
}

TEST_F(HealthCheck, StateHeld250MsLeavesTheProbe50Ms) {
    test::StateHolder holder(state_);
    // The hook runs on each fake sleep and frees the state at 250 ms, which leaves 300 - 250 = 50
    // ms for the probe.
    time_.on_sleep = [&](auto) {
        if (time_.elapsed() >= 250ms) holder.release();
    };
    auto status = runtime_health_check(state_, 300ms, time_, time_, recording_probe());
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].timeout, 50ms);
    EXPECT_EQ(calls_[0].pid, std::nullopt);
    EXPECT_EQ(time_.elapsed(), 250ms);
    expect_short_sleeps();
}

TEST_F(HealthCheck, StateHeldPastTheTimeOutGivesUpWithoutProbing) {
    test::StateHolder holder(state_);
    // The release at 400 ms lies beyond the 300 ms limit, so the check has to give up by itself,
    // and exactly at 300 ms.
    time_.on_sleep = [&](auto) {
        if (time_.elapsed() >= 400ms) holder.release();
    };
    auto status = runtime_health_check(state_, 300ms, time_, time_, recording_probe());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "runtime health check deadline exceeded");
    EXPECT_EQ(status.code().common(), Errc::timeout);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(time_.elapsed(), 300ms);
    expect_short_sleeps();
}

TEST_F(HealthCheck, BrokenStateIsReportedAsPoisoned) {
    test::poison(state_);
    auto status = runtime_health_check(state_, 300ms, time_, time_, recording_probe());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "failed to lock sing-box process state: mutex poisoned");
    EXPECT_TRUE(calls_.empty());
    // A poisoned mutex is reported at once, whereas a held one is waited for.
    EXPECT_TRUE(time_.sleeps().empty());
}

}  // namespace
}  // namespace pyrrox::kernel_process
