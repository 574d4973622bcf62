// A GUI without elevation has the elevated child recover the network and then
// checks the child's receipt in the store: each check on a store the test
// writes, the outcomes of scripted launches, and the machine's real runas
// child declined and failing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/child_process.h"
#include "platform/process.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/worker/network_recovery.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

using cache_clear::CacheClearPhase;
using cache_clear::RecoveryCause;
using cache_clear::RecoveryFailure;
using cache_clear::RecoveryStage;
using cache_clear::StoredOperation;
using elevated_recovery::ParentIdentity;

constexpr const char* kReceiptOperation = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";
constexpr std::uint64_t kRevision = 4;

ParentIdentity own_identity() { return runtime_host::current_runtime_host_parent_identity().value(); }

// A process that has ended, as the child the receipt names.
cache_clear::ProcessOwner ended_child() {
    platform::LaunchRequest request;
    request.executable = "/bin/true";
    auto child = platform::ChildProcess::start(request);
    EXPECT_TRUE(child) << child.error();
    EXPECT_TRUE(child->wait());
    return cache_clear::ProcessOwner{{}, child->identity().pid, child->identity().creation_time};
}

// The receipt a child that recovered the network leaves: clean at revision 5.
StoredOperation good_receipt() {
    const ParentIdentity own = own_identity();
    StoredOperation operation;
    operation.id = kReceiptOperation;
    operation.owner = cache_clear::ProcessOwner{{}, own.pid, own.creation_time};
    operation.child = ended_child();
    operation.phase = CacheClearPhase::Recovering;
    operation.worker_active = true;
    operation.expected_runtime_revision = kRevision;
    cache_clear::Snapshot result;
    result.revision = 5;
    result.applied_revision = 5;
    operation.recovery_result = result;
    operation.started_at = "2026-12-01T10:00:00+00:00";
    operation.updated_at = "2026-12-01T10:00:01+00:00";
    return operation;
}

TEST(RecoveryReceipt, EachCheckRefusesByItsCode) {
    testing::TempMachine machine;
    struct Case {
        const char* name;
        std::function<void(cache_clear::Store&)> change;
        std::string outcome;  // empty: accepted
    };
    const ParentIdentity own = own_identity();
    const Case cases[] = {
        {"the receipt", [](cache_clear::Store&) {}, ""},
        {"no operation", [](cache_clear::Store& s) { s.operation.reset(); }, "cache_clear_operation_missing"},
        {"no child", [](cache_clear::Store& s) { s.operation->child.reset(); }, "cache_clear_recovery_child_missing"},
        {"another operation", [](cache_clear::Store& s) { s.operation->id = "6f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90"; },
         "cache_clear_recovery_result_owner_changed"},
        {"another owner", [](cache_clear::Store& s) { s.operation->owner.creation_time += 1; },
         "cache_clear_recovery_result_owner_changed"},
        {"another revision", [](cache_clear::Store& s) { s.operation->expected_runtime_revision = 5; },
         "cache_clear_recovery_result_owner_changed"},
        {"another phase", [](cache_clear::Store& s) { s.operation->phase = CacheClearPhase::ClearingLogin; },
         "cache_clear_recovery_result_owner_changed"},
        {"the worker gone", [](cache_clear::Store& s) { s.operation->worker_active = false; },
         "cache_clear_recovery_result_owner_changed"},
        {"a sign-out pending", [](cache_clear::Store& s) { s.operation->auth_reset_pending = true; },
         "cache_clear_recovery_result_owner_changed"},
        {"signed out", [](cache_clear::Store& s) { s.operation->auth_cleared = true; },
         "cache_clear_recovery_result_owner_changed"},
        {"an error", [](cache_clear::Store& s) { s.operation->error_code = "timeout"; },
         "cache_clear_recovery_result_owner_changed"},
        {"the child still running",
         [own](cache_clear::Store& s) { s.operation->child = cache_clear::ProcessOwner{{}, own.pid, own.creation_time}; },
         "cache_clear_recovery_child_still_active"},
        {"another process under the child's pid",
         [own](cache_clear::Store& s) {
             s.operation->child = cache_clear::ProcessOwner{{}, own.pid, own.creation_time + 1};
         },
         ""},
        {"no result", [](cache_clear::Store& s) { s.operation->recovery_result.reset(); },
         "cache_clear_recovery_result_missing"},
        {"filters left", [](cache_clear::Store& s) { s.operation->recovery_result->wfp = true; },
         "cache_clear_recovery_result_not_clean"},
        {"an older result", [](cache_clear::Store& s) { s.operation->recovery_result->revision = 3; },
         "cache_clear_recovery_result_not_clean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache_clear::Store store = cache_clear::new_cache_clear_store("S-1-5-21-1");
        store.operation = good_receipt();
        c.change(store);
        auto checked = check_recovery_result_receipt(store, kReceiptOperation, own, kRevision);
        EXPECT_EQ(checked ? std::string() : checked.error(), c.outcome);
    }
}

struct ReceiptMachine {
    testing::TempMachine machine;
    testing::FakeTime time;
    cache_clear::CacheClearEnvironment environment = cache_clear::resolve_cache_clear_environment().value();

    void write(const StoredOperation& operation) {
        cache_clear::Store store = cache_clear::new_cache_clear_store(environment.user_sid);
        store.operation = operation;
        auto committed = cache_clear::commit_cache_clear_state(environment, store);
        ASSERT_TRUE(committed) << committed.error();
    }
    // A launch that leaves `operation` behind (or nothing) and ends as `outcome`.
    RecoveryOps scripted(std::optional<StoredOperation> operation, Result<void> outcome,
                         elevated_recovery::ElevatedRecoveryRequest* seen = nullptr) {
        RecoveryOps ops = recovery_ops();
        ops.quiescence.clock = &time;
        ops.quiescence.sleeper = &time;
        ops.launch_elevated = [this, operation, outcome, seen](const elevated_recovery::ElevatedRecoveryRequest& r) {
            if (seen) *seen = r;
            if (operation) write(*operation);
            return outcome;
        };
        return ops;
    }
};

TEST(ElevatedCacheClearRecovery, TheReceiptDecidesAfterAScriptedLaunch) {
    ReceiptMachine m;
    elevated_recovery::ElevatedRecoveryRequest seen;
    auto recovered = run_elevated_cache_clear_recovery(kReceiptOperation, kRevision,
                                                       m.scripted(good_receipt(), success(), &seen));
    ASSERT_TRUE(recovered) << recovered.failure().serialize();
    EXPECT_EQ(*recovered, 5u);
    ASSERT_TRUE(seen.cache_clear_claim);
    EXPECT_EQ(seen.action, network_recovery::NetworkRecoveryAction::Clear);
    EXPECT_FALSE(seen.uninstall);
    EXPECT_EQ(seen.cache_clear_claim->revision, kRevision);
    EXPECT_EQ(uuid::to_canonical_text(seen.cache_clear_claim->operation), kReceiptOperation);
    EXPECT_EQ(seen.runtime_host_parent, own_identity());

    StoredOperation dirty = good_receipt();
    dirty.recovery_result->wfp = true;
    auto refused = run_elevated_cache_clear_recovery(kReceiptOperation, kRevision, m.scripted(dirty, success()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure(),
              (RecoveryFailure{{}, RecoveryStage::Receipt, RecoveryCause::NativeFailure, kRevision, {}, {}}));

    StoredOperation moved = good_receipt();
    moved.owner.creation_time += 1;
    auto taken = run_elevated_cache_clear_recovery(kReceiptOperation, kRevision, m.scripted(moved, success()));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.failure().stage, RecoveryStage::Receipt);
    EXPECT_EQ(taken.failure().cause, RecoveryCause::OwnershipRejected);

    auto invalid = run_elevated_cache_clear_recovery("not-a-uuid", kRevision, m.scripted(good_receipt(), success()));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.failure().stage, RecoveryStage::ElevatedChild);
}

TEST(ElevatedCacheClearRecovery, AFailedLaunchGivesTheChildsOwnFailureWhenItsReceiptHolds) {
    ReceiptMachine m;
    StoredOperation failed = good_receipt();
    failed.recovery_result.reset();
    failed.recovery_failure = RecoveryFailure{{}, RecoveryStage::WaitHost, RecoveryCause::DeadlineExceeded, 4, {}, {}};
    const Error exit_1 = fail("elevated network recovery failed exit_code=1");
    auto stored = run_elevated_cache_clear_recovery(kReceiptOperation, kRevision, m.scripted(failed, exit_1));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.failure(), *failed.recovery_failure);

    // A receipt that does not hold is not reported; the launch's text is.
    failed.worker_active = false;
    auto classified = run_elevated_cache_clear_recovery(kReceiptOperation, kRevision, m.scripted(failed, exit_1));
    ASSERT_FALSE(classified);
    EXPECT_EQ(classified.failure(),
              (RecoveryFailure{{}, RecoveryStage::ElevatedChild, RecoveryCause::ChildFailed, kRevision, {}, 1u}));
}

TEST(ElevatedCacheClearRecovery, TheMachinesRunasChildDeclinedOrFailing) {
    ReceiptMachine m;
    RecoveryOps ops = recovery_ops();
    ops.quiescence.clock = &m.time;
    ops.quiescence.sleeper = &m.time;
    ops.launch_elevated = [](const elevated_recovery::ElevatedRecoveryRequest& request) {
        elevated_recovery::ElevatedRecoveryOps launch = elevated_recovery::elevated_recovery_ops();
        launch.current_executable = [] { return Result<platform::Path>(platform::Path(testing::pyrrox_executable())); };
        return elevated_recovery::launch_elevated_network_recovery(request, launch);
    };
    // The built program's cache-clear child refuses a caller that is not its
    // GUI parent, or runs without administrator rights: exit code 1.
    auto failed = run_elevated_cache_clear_recovery(kReceiptOperation, kRevision, ops);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.failure(),
              (RecoveryFailure{{}, RecoveryStage::ElevatedChild, RecoveryCause::ChildFailed, kRevision, {}, 1u}));

    m.machine.set("elevationPrompt", "decline");
    auto declined = run_elevated_cache_clear_recovery(kReceiptOperation, kRevision, ops);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.failure(),
              (RecoveryFailure{{}, RecoveryStage::ElevatedChild, RecoveryCause::PermissionDenied, kRevision, {}, {}}));
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
