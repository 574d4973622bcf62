// The managed kernel's identity, read only while the pid stays the running
// managed child.
#include "services/runtime/runtime_listener_health/owner_identity.h"

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/kernel/kernel_process/readiness/kernel_test_support.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_listener_health {
namespace {

using namespace std::chrono_literals;
using kernel_process::KernelProcessState;

class StableOwnerIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        // The program itself, not a shell that execs it: the image must not
        // change under the read.
        platform::LaunchRequest request;
        request.executable = "/bin/sleep";
        request.arguments = {"30"};
        auto started = platform::ChildProcess::start(request);
        ASSERT_TRUE(started) << started.error();
        platform::ChildProcess child = std::move(started).value();
        pid_ = child.identity().pid;
        ASSERT_TRUE(kernel_process::store_kernel_child(state_, std::move(child)));
    }
    void TearDown() override {
        if (stored_ && stored_->valid()) (void)stored_->terminate(1);
        if (auto taken = kernel_process::take_kernel_child(state_); taken && *taken) (void)(*taken)->terminate(1);
    }

    testing::TempMachine machine_;
    KernelProcessState state_;
    std::uint32_t pid_ = 0;
    std::optional<platform::ChildProcess> stored_;  // the child a replacement pushed out
};

TEST_F(StableOwnerIdentity, RunningManagedChildIsRead) {
    auto identity = read_stable_owner_identity(state_, pid_);
    ASSERT_TRUE(identity);
    EXPECT_TRUE(identity->image_path.ends_with("sleep")) << identity->image_path;
    EXPECT_NE(identity->creation_time, 0u);
}

TEST_F(StableOwnerIdentity, NothingForAnotherPidABusyStateOrAnExitedChild) {
    EXPECT_FALSE(read_stable_owner_identity(state_, pid_ + 1));
    {
        kernel_process::test::StateHolder holder(state_);
        EXPECT_FALSE(read_stable_owner_identity(state_, pid_));
    }
    auto taken = kernel_process::take_kernel_child(state_);
    ASSERT_TRUE(taken && *taken);
    ASSERT_TRUE((*taken)->terminate(1));
    ASSERT_TRUE((*taken)->wait_for(5s));
    ASSERT_TRUE(kernel_process::store_kernel_child(state_, std::move(**taken)));
    EXPECT_FALSE(read_stable_owner_identity(state_, pid_));
}

TEST_F(StableOwnerIdentity, ChildReplacedWhileItsIdentityIsReadGivesNothing) {
    platform::sim::FaultSpec where;
    where.call = "GetProcessTimes";
    where.kind = platform::sim::FaultKind::ChangeAfter;
    where.key = std::to_string(pid_);
    auto hook = platform::sim::add_change_hook(where, [this] {
        // The launch stores another kernel between the two looks; the first still runs.
        auto previous = kernel_process::store_kernel_child(
            state_, kernel_process::test::start_shell("exec /bin/sleep 30"));
        if (previous && *previous) stored_ = std::move(**previous);
    });
    ASSERT_TRUE(hook) << hook.error();
    EXPECT_FALSE(read_stable_owner_identity(state_, pid_));
    ASSERT_TRUE(stored_);
    EXPECT_TRUE(stored_->exit_code() && !stored_->exit_code()->has_value());
}

}  // namespace
}  // namespace pyrrox::runtime_listener_health
