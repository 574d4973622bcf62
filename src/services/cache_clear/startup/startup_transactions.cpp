/*
 * Builds three changes to a stored operation as callbacks and hands them to the transaction
 * runners, so nothing here opens the state file itself. The claim goes straight to
 * `run_cache_clear_transaction` and is bound to a revision, while the failure and the settling go
 * through `change_cache_clear_operation` and are bound to an operation id. Each callback edits
 * only the record it is given, and the runner's answer, the Store or a failure, is returned
 * unchanged.
 */
#include "services/cache_clear/startup/startup_transactions.h"

#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/worker/operation_transaction.h"

namespace pyrrox::cache_clear_startup {

using cache_clear::CacheClearPhase;
using cache_clear::StoredOperation;

Result<cache_clear::Store> claim_cache_clear_operation(const cache_clear::CacheClearEnvironment& environment,
                                                      std::uint64_t expected_revision, Clock& clock,
                                                      Sleeper& sleeper) {
    // Only the revision is set, no operation id: the claim holds for the exact Store the caller
    // read, whichever operation that Store contains.
    cache_clear::CacheClearTransaction transaction;
    transaction.expected_revision = expected_revision;
    transaction.clock = &clock;
    transaction.sleeper = &sleeper;
    transaction.change = [](cache_clear::Store& store) -> Result<void> {
        // The revision alone does not prove that an operation exists, and the writes below
        // dereference it.
        if (!store.operation) return fail_code(cache_clear::kOperationMissing);
        auto owner = cache_clear_operation::current_process_owner();
        // The owner is looked up before either field is written, so a failed lookup leaves no
        // operation marked active under its old owner.
        if (!owner) return owner.failure();
        store.operation->owner = *owner;
        store.operation->worker_active = true;
        return success();
    };
    return cache_clear::run_cache_clear_transaction(environment, transaction);
}

Result<cache_clear::Store> fail_cache_clear_operation(const cache_clear::CacheClearEnvironment& environment,
                                                      const std::string& operation_id, std::string_view code,
                                                      Clock& clock, Sleeper& sleeper) {
    return cache_clear_worker::change_cache_clear_operation(environment, operation_id, clock, sleeper,
                                                            [&](StoredOperation& op) -> Result<void> {
                                                                op.worker_active = false;
                                                                op.phase = CacheClearPhase::Failed;
                                                                // `code` is a view into the caller's text; the
                                                                // record needs a string of its own.
                                                                op.error_code = std::string(code);
                                                                return success();
                                                            });
}

Result<cache_clear::Store> settle_cache_clear_operation(const cache_clear::CacheClearEnvironment& environment,
                                                        const std::string& operation_id, bool completed, Clock& clock,
                                                        Sleeper& sleeper) {
    return cache_clear_worker::change_cache_clear_operation(environment, operation_id, clock, sleeper,
                                                            [&](StoredOperation& op) -> Result<void> {
                                                                op.worker_active = false;
                                                                // Settling an operation in phase Settling with
                                                                // `completed` false gives Failed with "interrupted".
                                                                // One already Failed with
                                                                // "cache_clear_deadline_exceeded" matches neither
                                                                // branch and keeps that more exact code. With
                                                                // `completed` true even a Failed operation becomes
                                                                // Completed, so its old code has to be dropped.
                                                                if (completed) {
                                                                    op.phase = CacheClearPhase::Completed;
                                                                    op.error_code.reset();
                                                                } else if (op.phase != CacheClearPhase::Failed) {
                                                                    op.phase = CacheClearPhase::Failed;
                                                                    op.error_code = std::string(kInterrupted);
                                                                }
                                                                return success();
                                                            });
}

}  // namespace pyrrox::cache_clear_startup
