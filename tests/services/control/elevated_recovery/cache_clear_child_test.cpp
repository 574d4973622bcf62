// The cache-clear child against written stores on an injected wall clock:
// the claim's table (its window, the fields it trusts, the GUI's life), the
// receipt's table (a store changed between claim and receipt), and the whole
// child with a scripted network: a clean recovery receipted, a second child
// for the same operation, and the failures it stores.
#include "services/control/elevated_recovery/cache_clear_child.h"

#include <chrono>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "foundation/timestamp.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "services/cache_clear/store/store_transaction.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::elevated_recovery {
namespace {

using namespace std::chrono_literals;
using cache_clear::CacheClearPhase;
using cache_clear::ProcessBirth;
using cache_clear::ProcessOwner;
using cache_clear::RecoveryFailure;
using cache_clear::Snapshot;
using cache_clear::StoredOperation;
namespace store_testing = cache_clear::testing;

constexpr const char* kOperation = "00112233-4455-4677-8899-aabbccddeeff";
constexpr std::uint64_t kRevision = 3;
const network_recovery::ParentIdentity kGui{4242, 133000000000000123};
const ProcessOwner kChild{{}, 5151, 133000000000000456};

struct CacheClearChildStore : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time;
    cache_clear::CacheClearEnvironment env = *cache_clear::resolve_cache_clear_environment();
    platform::Path state = cache_clear::cache_clear_state_path(env.roaming_app_data);
    std::map<std::uint32_t, Result<std::optional<ProcessBirth>>> processes{
        {kGui.pid, std::optional<ProcessBirth>(ProcessBirth{"C:\\Pyrrox\\pyrrox.exe", kGui.creation_time})}};
    CacheClearChildStoreOps ops;
    CacheClearChildClaim claim{kOperation, kRevision, kGui, kChild};

    void SetUp() override {
        ops.clock = &time;
        ops.sleeper = &time;
        ops.read_process = [this](std::uint32_t pid) {
            auto found = processes.find(pid);
            return found == processes.end() ? Result<std::optional<ProcessBirth>>(std::optional<ProcessBirth>{})
                                            : found->second;
        };
    }
    // The operation as the GUI's worker leaves it for the child, updated now.
    StoredOperation recovering() {
        StoredOperation op;
        op.id = kOperation;
        op.owner = ProcessOwner{{}, kGui.pid, kGui.creation_time};
        op.phase = CacheClearPhase::Recovering;
        op.worker_active = true;
        op.expected_runtime_revision = kRevision;
        op.started_at = op.updated_at = timestamp::format_rfc3339_utc(time.wall_now());
        return op;
    }
    void write(const std::optional<StoredOperation>& op) {
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        store.operation = op;
        store_testing::put_file(state, store.serialize());
    }
    std::string bytes() { return store_testing::file_bytes(state); }
    StoredOperation stored() { return *cache_clear::read_cache_clear_state(env).value().store.operation; }
};

std::string outcome(const Result<void>& result) { return result ? "ok" : result.error(); }

TEST_F(CacheClearChildStore, TheClaimTrustsOnlyWhatItChecks) {
    struct Row {
        const char* name;
        std::function<void(StoredOperation&)> change;
        std::chrono::seconds later;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"at once", [](StoredOperation&) {}, 0s, "ok"},
        {"119 s later", [](StoredOperation&) {}, 119s, "ok"},
        {"120 s later", [](StoredOperation&) {}, 120s, "cache_clear_child_claim_expired"},
        {"updated 1 s ahead",
         [this](StoredOperation& op) { op.updated_at = timestamp::format_rfc3339_utc(time.wall_now() + 1s); }, 0s,
         "cache_clear_child_claim_expired"},
        {"an update time that does not parse", [](StoredOperation& op) { op.updated_at = "yesterday"; }, 0s,
         "cache_clear_operation_time_invalid"},
        {"a child already", [](StoredOperation& op) { op.child = ProcessOwner{{}, 6000, 1}; }, 0s,
         "cache_clear_child_claim_rejected"},
        {"another operation", [](StoredOperation& op) { op.id = store_testing::kOldGeneration; }, 0s,
         "cache_clear_child_claim_rejected"},
        {"another GUI", [](StoredOperation& op) { op.owner.creation_time += 1; }, 0s, "cache_clear_child_claim_rejected"},
        {"another revision", [](StoredOperation& op) { op.expected_runtime_revision = kRevision + 1; }, 0s,
         "cache_clear_child_claim_rejected"},
        {"no revision", [](StoredOperation& op) { op.expected_runtime_revision.reset(); }, 0s,
         "cache_clear_child_claim_rejected"},
        {"another phase", [](StoredOperation& op) { op.phase = CacheClearPhase::Inspecting; }, 0s,
         "cache_clear_child_claim_rejected"},
        {"its worker gone", [](StoredOperation& op) { op.worker_active = false; }, 0s, "cache_clear_child_claim_rejected"},
        {"a sign-out begun", [](StoredOperation& op) { op.auth_reset_pending = true; }, 0s,
         "cache_clear_child_claim_rejected"},
        {"signed out", [](StoredOperation& op) { op.auth_cleared = true; }, 0s, "cache_clear_child_claim_rejected"},
        {"failed", [](StoredOperation& op) { op.error_code = "timeout"; }, 0s, "cache_clear_child_claim_rejected"},
        {"the GUI gone", [this](StoredOperation&) { processes.erase(kGui.pid); }, 0s, "cache_clear_parent_exited"},
        {"the GUI's pid reborn",
         [this](StoredOperation&) {
             processes.insert_or_assign(kGui.pid, std::optional<ProcessBirth>(ProcessBirth{"C:\\x.exe", 9}));
         },
         0s, "cache_clear_parent_exited"},
        {"the GUI not readable",
         [this](StoredOperation&) {
             processes.insert_or_assign(kGui.pid, Result<std::optional<ProcessBirth>>(fail_code(cache_clear::kProcessIdentityUnknown)));
         },
         0s, "cache_clear_process_identity_unknown"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        processes.insert_or_assign(kGui.pid,
                                   std::optional<ProcessBirth>(ProcessBirth{"C:\\Pyrrox\\pyrrox.exe", kGui.creation_time}));
        StoredOperation op = recovering();
        row.change(op);
        write(op);
        time.advance(row.later);
        const std::string before = bytes();
        EXPECT_EQ(outcome(claim_cache_clear_operation(env, claim, ops)), row.expected);
        if (row.expected == "ok") {
            EXPECT_EQ(stored().child, std::optional<ProcessOwner>(kChild));
            EXPECT_EQ(stored().updated_at, timestamp::format_rfc3339_utc(time.wall_now()));
        } else {
            EXPECT_EQ(bytes(), before);
        }
    }
    write(std::nullopt);
    EXPECT_EQ(outcome(claim_cache_clear_operation(env, claim, ops)), "cache_clear_operation_missing");
}

TEST_F(CacheClearChildStore, AStoreChangedSinceTheClaimRefusesTheReceiptAndKeepsWhatItHolds) {
    Snapshot result;
    result.revision = result.applied_revision = kRevision + 2;
    struct Row {
        const char* name;
        std::function<void(StoredOperation&)> change;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"still the child's", [](StoredOperation&) {}, "ok"},
        {"superseded", [](StoredOperation& op) { op.id = store_testing::kOldGeneration; },
         "cache_clear_operation_superseded"},
        {"a result already", [&](StoredOperation& op) { op.recovery_result = result; },
         "cache_clear_recovery_result_no_longer_owned"},
        {"a failure already",
         [](StoredOperation& op) {
             op.recovery_failure = RecoveryFailure{{}, cache_clear::RecoveryStage::Cleanup,
                                                   cache_clear::RecoveryCause::NativeFailure, kRevision, {}, {}};
         },
         "cache_clear_recovery_result_no_longer_owned"},
        {"the GUI gone", [this](StoredOperation&) { processes.erase(kGui.pid); },
         "cache_clear_recovery_result_no_longer_owned"},
        {"another child", [](StoredOperation& op) { op.child = ProcessOwner{{}, 6000, 1}; },
         "cache_clear_recovery_result_owner_changed"},
        {"the worker moved on", [](StoredOperation& op) { op.phase = CacheClearPhase::Failed; },
         "cache_clear_recovery_result_owner_changed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        processes.insert_or_assign(kGui.pid,
                                   std::optional<ProcessBirth>(ProcessBirth{"C:\\Pyrrox\\pyrrox.exe", kGui.creation_time}));
        StoredOperation op = recovering();
        op.child = kChild;
        row.change(op);
        write(op);
        const std::string before = bytes();
        EXPECT_EQ(outcome(record_cache_clear_child_receipt(env, claim, result, ops)), row.expected);
        if (row.expected == "ok") {
            Snapshot clean;
            clean.revision = clean.applied_revision = kRevision + 2;
            EXPECT_EQ(stored().recovery_result, std::optional<Snapshot>(clean));
            EXPECT_FALSE(stored().recovery_failure);
        } else {
            EXPECT_EQ(bytes(), before);
        }
        // The failure record takes the same checks.
        write(op);
        const bool recorded = static_cast<bool>(record_cache_clear_child_failure(
            env, claim, RecoveryFailure{{}, cache_clear::RecoveryStage::Preflight, cache_clear::RecoveryCause::NativeFailure, kRevision, {}, {}},
            ops));
        EXPECT_EQ(recorded, row.expected == "ok");
    }
}

// The whole child, elevated with its GUI parent accepted, the network scripted.
struct CacheClearChildRun : CacheClearChildStore {
    NetworkRecoveryServices services = NetworkRecoveryServices::real();
    CacheClearChildOps child_ops;
    Snapshot observed;
    Result<Snapshot, RecoveryFailure> recovered = Snapshot{};
    int recoveries = 0;

    void SetUp() override {
        CacheClearChildStore::SetUp();
        services.is_running_as_admin = [] { return Result<bool>(true); };
        services.check_recovery_parent_identity = [](const std::optional<network_recovery::ParentIdentity>& given) {
            return Result<network_recovery::ParentIdentity>(*given);
        };
        child_ops.store = ops;
        child_ops.environment = [this] { return Result<cache_clear::CacheClearEnvironment>(env); };
        child_ops.own_identity = [] { return Result<ProcessOwner>(kChild); };
        observed.revision = observed.applied_revision = kRevision;
        observed.decision = cache_clear::CacheClearDecision::Recover;
        observed.tun = true;
        Snapshot clean;
        clean.revision = clean.applied_revision = kRevision + 2;
        recovered = clean;
        child_ops.quiesce = [this](Deadline) { return Result<Snapshot>(observed); };
        child_ops.recover = [this](std::string_view, const Snapshot&, Deadline) {
            ++recoveries;
            return recovered;
        };
        write(recovering());
    }
    std::string run() {
        return outcome(run_cache_clear_child(*uuid::parse_uuid(kOperation), kRevision, kGui, services, child_ops));
    }
};

TEST_F(CacheClearChildRun, AClearRecoveryIsReceiptedAndASecondChildCannotClaimTheOperation) {
    EXPECT_EQ(run(), "ok");
    const StoredOperation op = stored();
    EXPECT_EQ(op.child, std::optional<ProcessOwner>(kChild));
    ASSERT_TRUE(op.recovery_result);
    EXPECT_EQ(op.recovery_result->revision, kRevision + 2);
    const std::string before = bytes();
    EXPECT_EQ(run(), "cache_clear_child_claim_rejected");
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(recoveries, 1);
}

TEST_F(CacheClearChildRun, AFailureAfterTheClaimIsStoredAndAnsweredByItsStageAndCause) {
    struct Row {
        const char* name;
        std::function<void(CacheClearChildRun&)> arrange;
        std::string message;
        cache_clear::RecoveryStage stage;
        std::optional<std::uint64_t> observed_revision;
    };
    const std::vector<Row> rows = {
        {"an intent staged since the launch", [](CacheClearChildRun& r) { r.observed.revision = kRevision + 1; },
         "Preflight: ConcurrentIntent", cache_clear::RecoveryStage::Preflight, kRevision + 1},
        {"the network not observed",
         [](CacheClearChildRun& r) {
             r.child_ops.quiesce = [](Deadline) { return Result<Snapshot>(fail("cache_clear_port_owner_unknown")); };
         },
         "Preflight: OwnershipRejected", cache_clear::RecoveryStage::Preflight, std::nullopt},
        {"a TUN left after the recovery",
         [](CacheClearChildRun& r) {
             Snapshot left;
             left.revision = left.applied_revision = kRevision + 2;
             left.tun = true;
             r.recovered = left;
         },
         "Receipt: NativeFailure", cache_clear::RecoveryStage::Receipt, std::nullopt},
        {"the recovery's own failure",
         [](CacheClearChildRun& r) {
             r.recovered = RecoveryFailure{{}, cache_clear::RecoveryStage::WaitHost,
                                           cache_clear::RecoveryCause::DeadlineExceeded, kRevision + 1, {}, {}};
         },
         "WaitHost: DeadlineExceeded", cache_clear::RecoveryStage::WaitHost, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.arrange(*this);
        EXPECT_EQ(run(), row.message);
        const StoredOperation op = stored();
        EXPECT_FALSE(op.recovery_result);
        ASSERT_TRUE(op.recovery_failure);
        EXPECT_EQ(op.recovery_failure->stage, row.stage);
        EXPECT_EQ(op.recovery_failure->observed_revision, row.observed_revision);
        EXPECT_EQ(op.recovery_failure->expected_revision, row.stage == cache_clear::RecoveryStage::WaitHost
                                                              ? std::optional<std::uint64_t>(kRevision + 1)
                                                              : std::optional<std::uint64_t>(kRevision));
    }
}

}  // namespace
}  // namespace pyrrox::elevated_recovery
