// The baseline stage with the real clean-up, read-back and startup recovery on
// a clean simulated machine: both ways prove it for the staged revision.
// The read-back and the clean-up look at the kernel's fixed ports.
#include <gtest/gtest.h>

#include "services/state/runtime_state_store/state_fixture.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/runtime/runtime_connect/baseline.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::runtime_connect {
namespace {

using namespace runtime_state_store::testing_support;

class BaselineOnAMachine : public StateMachine {
protected:
    void SetUp() override {
        system_proxy::proxy_values::set_user_values();
        write_text(paths().intent, sample_intent(3).to_file_text());
        write_text(paths().snapshot, sample_snapshot(2).to_file_text());
        auto loaded = runtime_state_store::load_runtime_state();
        ASSERT_TRUE(loaded) << loaded.error();
        state_ = std::move(loaded).value();
        node_.id = "node-a";
        node_.name = "Node A";
    }
    Result<PreparedBaseline> run(bool allowed) {
        const std::optional<platform::Path> dir;
        BaselineRequest request{.resource_dir = dir, .state = state_, .node = node_};
        request.transient_cleanup_allowed = allowed;
        return prepare_current_baseline(kernel_, request);
    }

    runtime_state::PersistedRuntimeState state_;
    runtime_state::ProxyNode node_;
    kernel_process::KernelProcessState kernel_;
};

TEST_F(BaselineOnAMachine, ACleanMachineIsProvenByRecoveryThenByTheReadBack) {
    // No recovery ran in this process yet: the full way, whose report observes R.
    auto first = run(true);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->verification.path, "full-recovery");
    EXPECT_EQ(first->intent_revision, 3u);

    // That run's clean report now lets the light way prove the same machine.
    auto second = run(true);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->verification.path, "normal-readback");
    EXPECT_FALSE(second->verification.fallback_reason.has_value());
    ASSERT_TRUE(second->verification.normal_readback.has_value());
    EXPECT_TRUE(second->verification.normal_readback->is_complete());
}

}  // namespace
}  // namespace pyrrox::runtime_connect
