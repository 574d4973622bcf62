#include "services/control/elevated_recovery/cache_clear_child_store.h"

#include "foundation/timestamp.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/worker/network_recovery.h"

namespace pyrrox::elevated_recovery {
namespace {

using cache_clear::CacheClearPhase;
using cache_clear::StoredOperation;
using cache_clear::Store;

bool owned_by(const cache_clear::ProcessOwner& owner, const network_recovery::ParentIdentity& gui) {
    return owner.pid == gui.pid && owner.creation_time == gui.creation_time;
}

// Recovering with its worker active, nothing signed out and no error.
bool waiting_on_recovery(const StoredOperation& operation) {
    return operation.phase == CacheClearPhase::Recovering && operation.worker_active && !operation.auth_reset_pending &&
           !operation.auth_cleared && !operation.error_code;
}

Result<std::optional<cache_clear::ProcessBirth>> read_process(const CacheClearChildStoreOps& ops, std::uint32_t pid) {
    return ops.read_process ? ops.read_process(pid) : cache_clear::read_cache_clear_process_identity(pid);
}

// The GUI the operation records still runs with its creation time.
Result<bool> gui_running(const CacheClearChildStoreOps& ops, const cache_clear::ProcessOwner& owner) {
    auto birth = read_process(ops, owner.pid);
    if (!birth) return birth.failure();
    return birth->has_value() && (*birth)->creation_time == owner.creation_time;
}

// Whether now lies in [updatedAt, updatedAt + 120 s).
Result<void> check_claim_window(const std::string& updated_at, const Clock& clock) {
    const auto updated = timestamp::parse_rfc3339(updated_at);
    if (!updated) return fail_code(kOperationTimeInvalid);
    const auto now = timestamp::Instant::from(clock.wall_now());
    timestamp::Instant closes = *updated;
    closes.unix_seconds += kChildClaimWindow.count();
    if (now < *updated || !(now < closes)) return fail_code(kChildClaimExpired);
    return success();
}

Result<void> run_transaction(const cache_clear::CacheClearEnvironment& environment,
                             std::optional<std::string> operation_id, const CacheClearChildStoreOps& ops,
                             const std::function<Result<void>(StoredOperation&)>& change) {
    cache_clear::CacheClearTransaction transaction;
    transaction.operation_id = std::move(operation_id);
    transaction.clock = ops.clock;
    transaction.sleeper = ops.sleeper;
    transaction.change = [&](Store& store) -> Result<void> {
        if (!store.operation) return fail_code(cache_clear::kOperationMissing);
        if (auto changed = change(*store.operation); !changed) return changed;
        store.operation->updated_at = timestamp::format_rfc3339_utc(ops.clock->wall_now());
        return success();
    };
    auto committed = cache_clear::run_cache_clear_transaction(environment, transaction);
    if (!committed) return committed.failure();
    return success();
}

// The receipt's and the failure record's checks before their change.
Result<void> check_still_owned(const StoredOperation& operation, const CacheClearChildClaim& claim,
                               const CacheClearChildStoreOps& ops) {
    if (auto owned = check_cache_clear_child_ownership(operation, claim); !owned) return owned;
    if (operation.recovery_result || operation.recovery_failure) return fail_code(kRecoveryResultNoLongerOwned);
    auto running = gui_running(ops, operation.owner);
    if (!running) return running.failure();
    if (!*running) return fail_code(kRecoveryResultNoLongerOwned);
    return success();
}

}  // namespace

Result<void> check_cache_clear_child_ownership(const StoredOperation& operation, const CacheClearChildClaim& claim) {
    const bool owned = operation.id == claim.operation_id && owned_by(operation.owner, claim.gui) && operation.child &&
                       *operation.child == claim.child && operation.expected_runtime_revision == claim.revision &&
                       waiting_on_recovery(operation);
    if (!owned) return fail_code(cache_clear_worker::kRecoveryOwnerChanged);
    return success();
}

Result<void> claim_cache_clear_operation(const cache_clear::CacheClearEnvironment& environment,
                                         const CacheClearChildClaim& claim, const CacheClearChildStoreOps& ops) {
    return run_transaction(environment, std::nullopt, ops, [&](StoredOperation& operation) -> Result<void> {
        const bool claimable = operation.id == claim.operation_id && owned_by(operation.owner, claim.gui) &&
                               operation.expected_runtime_revision == claim.revision && !operation.child &&
                               waiting_on_recovery(operation);
        if (!claimable) return fail_code(kChildClaimRejected);
        if (auto window = check_claim_window(operation.updated_at, *ops.clock); !window) return window;
        auto running = gui_running(ops, operation.owner);
        if (!running) return running.failure();
        if (!*running) return fail_code(kParentExited);
        operation.child = claim.child;
        return success();
    });
}

Result<void> record_cache_clear_child_receipt(const cache_clear::CacheClearEnvironment& environment,
                                              const CacheClearChildClaim& claim, const cache_clear::Snapshot& result,
                                              const CacheClearChildStoreOps& ops) {
    return run_transaction(environment, claim.operation_id, ops, [&](StoredOperation& operation) -> Result<void> {
        if (auto owned = check_still_owned(operation, claim, ops); !owned) return owned;
        cache_clear::Snapshot clean;
        clean.revision = result.revision;
        clean.applied_revision = result.applied_revision;
        clean.decision = cache_clear::CacheClearDecision::Clean;
        operation.recovery_result = clean;
        return success();
    });
}

Result<void> record_cache_clear_child_failure(const cache_clear::CacheClearEnvironment& environment,
                                              const CacheClearChildClaim& claim,
                                              const cache_clear::RecoveryFailure& failure,
                                              const CacheClearChildStoreOps& ops) {
    return run_transaction(environment, claim.operation_id, ops, [&](StoredOperation& operation) -> Result<void> {
        if (auto owned = check_still_owned(operation, claim, ops); !owned) return owned;
        operation.recovery_failure = failure;
        return success();
    });
}

}  // namespace pyrrox::elevated_recovery
