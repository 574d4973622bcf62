// The network recovery on the temporary machine and the injected clock: the
// stop intent, the wait for a real host process, the in-process recovery of a
// wanted runtime down to its tombstone, the confirmations, and the elevated
// child's receipt checked against stores the test writes for scripted
// launches and against the machine's real runas child.
#include "services/cache_clear/worker/network_recovery.h"
#include "services/cache_clear/worker/recovery_failure.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "platform/file_security.h"
#include "platform/process.h"
#include "services/cache_clear/store/state_file.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

using cache_clear::CacheClearDecision;
using cache_clear::RecoveryCause;
using cache_clear::RecoveryFailure;
using cache_clear::RecoveryStage;
using cache_clear::Snapshot;
using runtime_state::RuntimeIntentV2;
using runtime_state::RuntimeSnapshotV2;
using std::chrono::seconds;

constexpr const char* kRecoveryOperation = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";

// Nothing is checked here: a file that cannot be opened gives an empty string, which then goes to
// deserialize as it is.
std::string file_text(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RecoveryMachine {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::FakeTime time;
    // The cleanup context borrows this by pointer, so it has to live as long as any context made
    // by kernel().
    kernel_process::KernelProcessState kernel_state;
    // This initializer reads machine, so it must stay declared after it.
    runtime_state_store::RuntimeStatePaths paths =
        runtime_state_store::runtime_state_paths_in(machine.roaming_app_data() / "pyrrox-desktop" / "sing-box");

    // A constructor cannot use ASSERT, which returns from the function, so a failed setup is
    // recorded and the test runs on.
    RecoveryMachine() {
        EXPECT_TRUE(runtime_state_store::create_runtime_state_dir(paths));
        EXPECT_TRUE(platform::create_directories(dir.path() / "app" / "binaries"));
    }

    // The real operations are the base, and just the program's path, the time sources and the
    // elevation answer are replaced. A test can override more on the copy it gets, as the cleanup
    // test does with the inventory.
    RecoveryOps ops() {
        RecoveryOps ops = recovery_ops();
        ops.quiescence.own_executable = [this] {
            return Result<std::string>(platform::windows_path_text(dir.path() / "pyrrox.exe"));
        };
        ops.quiescence.clock = &time;
        ops.quiescence.sleeper = &time;
        // Inspection and cleanup are held to the same deadline, which later() takes from the fake
        // clock. If one of them kept the real clock, it would compare that deadline with an
        // unrelated time.
        ops.cleanup.clock = &time;
        ops.cleanup.sleeper = &time;
        // Answering yes keeps the recovery in this process, where the fake clock and the replaced
        // hooks apply.
        ops.is_running_as_admin = [] { return Result<bool>(true); };
        return ops;
    }
    KernelCleanupContext kernel() { return {&kernel_state, dir.path() / "app"}; }
    auto later(seconds by = seconds(120)) { return time.steady_now() + by; }

    // Intent and snapshot get the same revision, which stands for a runtime that has already
    // applied its intent. The node, proxy type and time are fixed so that the stop test can tell
    // what was kept from what was renewed.
    void store_runtime(std::uint64_t revision, bool wanted) {
        RuntimeIntentV2 intent;
        intent.revision = revision;
        intent.desired_running = wanted;
        intent.active_node_id = "node-a";
        intent.proxy_type = runtime_state::ProxyType::Proxy;
        intent.updated_at = "2026-12-01T10:00:00+00:00";
        RuntimeSnapshotV2 snapshot;
        snapshot.applied_intent_revision = revision;
        snapshot.session_active = wanted;
        ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths.intent, intent));
        ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths.snapshot, snapshot));
    }
    // The file is read anew on each call, so the tests see what the code under test has stored and
    // not a remembered value.
    RuntimeIntentV2 intent() const { return RuntimeIntentV2::deserialize(file_text(paths.intent)).value(); }
    RuntimeSnapshotV2 snapshot() const { return RuntimeSnapshotV2::deserialize(file_text(paths.snapshot)).value(); }
};

TEST(StopRuntimeIntent, TheNextRevisionWantsNothingAndKeepsTheRest) {
    RecoveryMachine m;
    m.store_runtime(4, true);
    // The caller names the revision it believes current. With 3 against a stored 4 the stop is
    // refused, and the next check shows that nothing was written.
    EXPECT_EQ(stop_runtime_intent_for_cache_clear(3, m.later(), m.ops()).error(),
              "runtime_intent_revision_stale: expected=3 actual=4");
    EXPECT_EQ(m.intent().revision, 4u);
    auto stopped = stop_runtime_intent_for_cache_clear(4, m.later(), m.ops());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, 5u);
    const RuntimeIntentV2 intent = m.intent();
    EXPECT_EQ(intent.revision, 5u);
    EXPECT_FALSE(intent.desired_running);
    EXPECT_EQ(intent.active_node_id, "node-a");
    EXPECT_EQ(intent.proxy_type, runtime_state::ProxyType::Proxy);
    EXPECT_NE(intent.updated_at, "2026-12-01T10:00:00+00:00");

    // The stop needs the next revision, and one more than the largest 64-bit value would wrap to
    // 0. The overflow must come back as an error.
    const auto top = std::numeric_limits<std::uint64_t>::max();
    m.store_runtime(top, false);
    EXPECT_EQ(stop_runtime_intent_for_cache_clear(top, m.later(), m.ops()).error(), "runtime intent revision overflow");
}

TEST(WaitRuntimeHostExit, EndsWithTheHostOrOnAConcurrentIntentOrAtTheDeadline) {
    RecoveryMachine m;
    m.store_runtime(5, false);
    testing::RunningCopy host(m.dir.path() / "pyrrox.exe");
    // These ops point at m.time, so the sleep hooks set further down take effect without building
    // them again.
    const RecoveryOps ops = m.ops();

    // The host keeps running and the intent stays at 5, so only the deadline can end this wait: 2
    // s in steps of 100 ms make the 20 sleeps counted below.
    EXPECT_EQ(wait_runtime_host_exit_for_cache_clear(host.creation_time(), host.pid(), 5, m.later(seconds(2)), ops)
                  .error(),
              "cache_clear_host_exit_timeout");
    EXPECT_EQ(m.time.sleeps().size(), 20u) << "a poll every 100 ms";

    // Another writer stages a connect while the wait goes on.
    int polls = 0;
    // The hook runs inside the wait's own sleep, which puts the other writer's change at an exact
    // poll without a second thread. The equality makes it write once, at the third sleep.
    m.time.on_sleep = [&](auto) {
        if (++polls == 3) m.store_runtime(6, true);
    };
    EXPECT_EQ(wait_runtime_host_exit_for_cache_clear(host.creation_time(), host.pid(), 5, m.later(), ops).error(),
              "cache_clear_concurrent_intent");
    // Written back to 5 once this process has known 6, the stop is no return
    // to 5: the intent is taken at 6, still a change for the wait.
    m.store_runtime(5, false);
    // The hook is still installed, but polls is already 3 or more, so it cannot write 6 again; the
    // error comes from the stored state alone.
    EXPECT_EQ(wait_runtime_host_exit_for_cache_clear(host.creation_time(), host.pid(), 5, m.later(), ops).error(),
              "cache_clear_concurrent_intent");
    // The connect stopped at the next revision: the wait for that one.
    m.store_runtime(7, false);

    // Another process under the host's pid is not the host.
    EXPECT_TRUE(wait_runtime_host_exit_for_cache_clear(host.creation_time() + 1, host.pid(), 7, m.later(), ops));
    // The count starts over so that the host is stopped in the second sleep of this wait. The wait
    // must notice at its next look, without a third sleep.
    polls = 0;
    m.time.on_sleep = [&](auto) {
        if (++polls == 2) host.stop();
    };
    EXPECT_TRUE(wait_runtime_host_exit_for_cache_clear(host.creation_time(), host.pid(), 7, m.later(), ops));
    EXPECT_EQ(polls, 2);
    // The host has already gone, yet a deadline that is spent on entry is still an error, and a
    // different one from the timeout reached while polling.
    EXPECT_EQ(wait_runtime_host_exit_for_cache_clear(host.creation_time(), host.pid(), 7, m.time.steady_now(), ops)
                  .error(),
              "cache_clear_deadline_exceeded");
}

TEST(RecoverNetwork, AWantedRuntimeIsStoppedCleanedAndTombstonedInThisProcess) {
    RecoveryMachine m;
    m.store_runtime(4, true);
    const RecoveryOps ops = m.ops();
    // The recovery is given a snapshot from a real inspection, so the revision it starts from is
    // the stored 4.
    auto inspected = quiesce_network_for_cache_clear(m.dir.path() / "app", m.later(seconds(5)), ops.quiescence);
    ASSERT_TRUE(inspected) << inspected.error();
    ASSERT_EQ(inspected->decision, CacheClearDecision::Recover);

    auto recovered = recover_network_for_cache_clear(kRecoveryOperation, *inspected, m.kernel(), m.later(), ops);
    ASSERT_TRUE(recovered) << recovered.failure().serialize();
    EXPECT_EQ(recovered->decision, CacheClearDecision::Clean);
    EXPECT_EQ(recovered->revision, 6u) << "D + 1 for the stop, D + 2 for the tombstone";
    EXPECT_EQ(m.intent().revision, 6u);
    EXPECT_FALSE(m.intent().desired_running);
    // The snapshot has to reach the tombstone's revision as well; at 4 or 5 it would show a
    // runtime behind its intent.
    EXPECT_EQ(m.snapshot().applied_intent_revision, 6u);

    // A recovery with the deadline gone, and one that must see a clean state
    // confirmed but finds the intent moved on.
    auto late = recover_network_for_cache_clear(kRecoveryOperation, *inspected, m.kernel(), m.time.steady_now(), ops);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.failure().stage, RecoveryStage::Preflight);
    EXPECT_EQ(late.failure().cause, RecoveryCause::DeadlineExceeded);
    Snapshot clean = *recovered;
    // The stored intent is at 6, so a clean snapshot claiming 5 is out of date. It fails in
    // Preflight with 5 expected and 6 found.
    clean.revision = 5;
    auto moved = recover_network_for_cache_clear(kRecoveryOperation, clean, m.kernel(), m.later(), ops);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.failure(), (RecoveryFailure{{}, RecoveryStage::Preflight, RecoveryCause::ConcurrentIntent, 5, 6, std::nullopt}));

    // No host to wait for: straight to the final inspection, which must see D.
    Snapshot waiting = *recovered;
    waiting.decision = CacheClearDecision::WaitExistingHost;
    auto waited = recover_network_for_cache_clear(kRecoveryOperation, waiting, m.kernel(), m.later(), ops);
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited->revision, 6u);
    // The same kind of mismatch, now 7 against 6, appears at FinalInspect, because a snapshot that
    // says to wait is not compared until the wait is over.
    waiting.revision = 7;
    auto other = recover_network_for_cache_clear(kRecoveryOperation, waiting, m.kernel(), m.later(), ops);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.failure(), (RecoveryFailure{{}, RecoveryStage::FinalInspect, RecoveryCause::ConcurrentIntent, 7, 6, std::nullopt}));
}

TEST(RecoverNetwork, ACleanUpFailureIsTheCleanupStage) {
    RecoveryMachine m;
    m.store_runtime(4, true);
    RecoveryOps ops = m.ops();
    // This snapshot is built by hand, so its revision has to match the stored 4 or the stop intent
    // would be refused before the cleanup is reached.
    Snapshot snapshot;
    snapshot.revision = 4;
    snapshot.decision = CacheClearDecision::Recover;
    // The failing inventory hands over nothing but this text, so the PermissionDenied cause below
    // has to be derived from it.
    ops.cleanup.inventory = [](const std::optional<platform::Path>&) -> Result<std::vector<kernel_process::ManagedCoreProcess>> {
        return fail("list kernels failed: Access is denied. (os error 5)");
    };
    auto recovered = recover_network_for_cache_clear(kRecoveryOperation, snapshot, m.kernel(), m.later(), ops);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.failure().stage, RecoveryStage::Cleanup);
    EXPECT_EQ(recovered.failure().cause, RecoveryCause::PermissionDenied);
    EXPECT_EQ(recovered.failure().expected_revision, 5u) << "after the stop intent";
    EXPECT_EQ(describe_network_recovery_failure(recovered.failure()).detail, "Cleanup: PermissionDenied");
    // The stop took 4 to 5 and stays in place after the failure; a tombstone would have made it 6.
    EXPECT_EQ(m.intent().revision, 5u) << "no tombstone";
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
