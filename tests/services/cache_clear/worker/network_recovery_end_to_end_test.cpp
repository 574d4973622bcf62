// The cache clear's network recovery against the real components: the GUI
// stand-in connects in proxy mode through the built host, the stand-in kernel
// and Debian's v2ray; the inspection says "recover", and the recovery, run as
// an elevated worker of the stand-in's program, ends the runtime and leaves
// the tombstone, or stops when the stand-in stages an intent meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/file_security.h"
#include "platform/sim/machine_store.h"
#include "services/cache_clear/worker/network_recovery.h"
#include "services/cache_clear/worker/recovery_failure.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"

namespace pyrrox::runtime_host::end_to_end {
namespace {

using cache_clear::CacheClearDecision;
using cache_clear::RecoveryCause;
using cache_clear::RecoveryStage;
using cache_clear_worker::KernelCleanupContext;
using cache_clear_worker::RecoveryOps;

// The real sleeper, with a hook run before the first sleep.
class HookedSleeper final : public Sleeper {
public:
    std::function<void()> before_first;
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) override {
        if (before_first) std::exchange(before_first, nullptr)();
        return real_sleeper().sleep_for(duration, stop);
    }
};

class CacheClearRecoveryEndToEnd : public EndToEnd {
protected:
    // This process plays the elevated worker: what it writes carries the
    // proof the host asks of the state files.
    void SetUp() override {
        EndToEnd::SetUp();
        for (const auto& [name, value] : machine_.elevated_environment()) ::setenv(name.c_str(), value.c_str(), 1);
    }
    void TearDown() override {
        EndToEnd::TearDown();
        ::unsetenv(platform::sim::kElevationVariable);
    }

    RecoveryOps ops() {
        RecoveryOps ops = cache_clear_worker::recovery_ops();
        // The GUI is the stand-in's program, which the host runs too.
        ops.quiescence.own_executable = [] {
            return Result<std::string>(platform::windows_path_text(build_dir() / "gui_standin"));
        };
        ops.quiescence.sleeper = &sleeper_;
        ops.is_running_as_admin = [] { return Result<bool>(true); };
        return ops;
    }
    KernelCleanupContext kernel() { return {&kernel_state_, build_dir()}; }
    auto deadline(std::chrono::seconds budget) { return system_clock().steady_now() + budget; }

    cache_clear::Snapshot inspect_connected() {
        auto inspected = cache_clear_worker::quiesce_network_for_cache_clear(build_dir(), deadline(5s), ops().quiescence);
        EXPECT_TRUE(inspected) << inspected.error();
        if (!inspected) return {};
        EXPECT_EQ(inspected->decision, CacheClearDecision::Recover);
        EXPECT_TRUE(inspected->active_intent);
        EXPECT_TRUE(inspected->managed_process);
        EXPECT_TRUE(inspected->proxy);
        EXPECT_TRUE(inspected->host);
        return *inspected;
    }

    HookedSleeper sleeper_;
    kernel_process::KernelProcessState kernel_state_;
};

TEST_F(CacheClearRecoveryEndToEnd, AConnectedProxyRuntimeEndsAtTheTombstone) {
    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t d = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, d)) << snapshot_text();
    const cache_clear::Snapshot inspected = inspect_connected();
    ASSERT_EQ(inspected.revision, d);

    auto recovered = cache_clear_worker::recover_network_for_cache_clear(
        "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90", inspected, kernel(), deadline(120s), ops());
    ASSERT_TRUE(recovered) << recovered.failure().serialize();
    EXPECT_EQ(recovered->decision, CacheClearDecision::Clean);
    EXPECT_EQ(recovered->revision, d + 2);
    EXPECT_FALSE(recovered->host);

    EXPECT_EQ(intent_revision(), d + 2);
    auto s = snapshot();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->applied_intent_revision, d + 2);
    EXPECT_FALSE(s->session_active);
    ASSERT_TRUE(wait_hosts_gone());
    EXPECT_TRUE(kernels().empty());
    for (int port : {22108, 22109, 22110}) EXPECT_FALSE(testing::port_accepts(port)) << port;
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

TEST_F(CacheClearRecoveryEndToEnd, AnIntentStagedDuringTheHostWaitEndsIt) {
    start();
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t d = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, d)) << snapshot_text();
    const cache_clear::Snapshot inspected = inspect_connected();

    // At the first poll of the host wait the stand-in connects again.
    sleeper_.before_first = [this, d] {
        gui_->write_line("connect proxy global " + link_);
        EXPECT_TRUE(testing::wait_until([&] { return intent_revision() == d + 2; }));
    };
    auto recovered = cache_clear_worker::recover_network_for_cache_clear(
        "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90", inspected, kernel(), deadline(120s), ops());
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.failure().stage, RecoveryStage::WaitHost);
    EXPECT_EQ(recovered.failure().cause, RecoveryCause::ConcurrentIntent);
    EXPECT_EQ(recovered.failure().expected_revision, d + 1);
    EXPECT_EQ(cache_clear_worker::describe_network_recovery_failure(recovered.failure()).detail,
              "WaitHost: ConcurrentIntent");
    EXPECT_EQ(gui_->read_line(), "ok");
}

}  // namespace
}  // namespace pyrrox::runtime_host::end_to_end
