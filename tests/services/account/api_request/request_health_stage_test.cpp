// The health stage against the kernel's fixed ports: with no kernel the
// request goes on with the proxy unavailable; with the stand-in kernel on
// 22108 and 22109 both are up. Either way the shared runtime view holds what
// the stage measured.
#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "services/account/api_request/request_stages.h"
#include "support/temp_machine.h"

namespace pyrrox::api_request {
namespace {

runtime_state::ProxyHealth stored_health(runtime_state::SharedState& shared) {
    auto view = shared.lock();
    EXPECT_TRUE(view);
    return view ? (*view)->proxy_health : runtime_state::ProxyHealth{};
}

Result<runtime_state::ProxyHealth> run_health_stage(runtime_state::SharedState& shared_view) {
    WorkerPool pool(blocking_pool_policy());
    auto shared = std::shared_ptr<runtime_state::SharedState>(&shared_view, [](auto*) {});
    const auto deadline = RequestDeadline::starting_now();
    auto task = check_runtime_health_stage(pool, deadline, std::make_shared<kernel_process::KernelProcessState>(),
                                           shared);
    if (!task) return std::move(task).failure();
    return stage_result(task->await_until_deadline(deadline), kRuntimeHealthStage);
}

TEST(RuntimeHealthStage, NoKernelIsNoFailureAndIsStored) {
    testing::TempMachine machine;
    runtime_state::SharedState shared;
    {
        auto view = shared.lock();
        ASSERT_TRUE(view);
        (*view)->proxy_health.process_running = true;
        (*view)->proxy_health.ports_ready = true;
        (*view)->proxy_health.last_check_at = "before";
    }
    auto health = run_health_stage(shared);
    ASSERT_TRUE(health) << health.error();
    EXPECT_FALSE(health->process_running);
    EXPECT_FALSE(health->ports_ready);
    EXPECT_EQ(health->socks_port, 22108);
    EXPECT_EQ(health->http_port, 22109);
    EXPECT_NE(health->last_check_at, "before");
    EXPECT_EQ(stored_health(shared), *health);
}

TEST(RuntimeHealthStage, TheStandInKernelOnBothPortsIsRunningAndReady) {
    testing::TempMachine machine;
    testing::TempDir dir;
    const testing::Document direct = testing::Document::array({{{"type", "direct"}, {"tag", "direct"}}});
    testing::RunningKernel kernel(dir, testing::listener_document(dir, 22108, 22109, direct, testing::Document::array(),
                                                                  "direct", "info"),
                                  22109);
    runtime_state::SharedState shared;
    auto health = run_health_stage(shared);
    ASSERT_TRUE(health) << health.error();
    EXPECT_TRUE(health->process_running);
    EXPECT_TRUE(health->ports_ready);
    EXPECT_EQ(stored_health(shared), *health);
    EXPECT_EQ(kernel.stop(), 0) << kernel.err();
}

}  // namespace
}  // namespace pyrrox::api_request
