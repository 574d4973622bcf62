/*
 * Moves an operation to a new phase in the live progress and then in the store. There is no
 * rollback between the two, so a failed transaction leaves them showing different phases.
 */
#include "services/cache_clear/worker/set_cache_clear_phase.h"

#include "foundation/timestamp.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/store_transaction.h"

namespace pyrrox::cache_clear_worker {

using cache_clear_progress::cache_clear_error;

CacheClearResult<std::chrono::steady_clock::time_point> set_cache_clear_phase(
    cache_clear_progress::CacheClearOperationHandle& handle, const cache_clear::CacheClearEnvironment& environment,
    cache_clear::CacheClearPhase phase, std::uint64_t seconds) {
    auto deadline = cache_clear_progress::begin_cache_clear_stage(handle, phase, seconds);
    // A stage that could not begin returns before the store is touched.
    if (!deadline) return deadline;

    cache_clear::CacheClearTransaction transaction;
    transaction.operation_id = cache_clear_progress::snapshot_cache_clear_progress(handle).operation_id;
    transaction.clock = &handle.clock();
    transaction.sleeper = &handle.sleeper();
    transaction.change = [&](cache_clear::Store& store) -> Result<void> {
        store.operation->phase = phase;
        store.operation->updated_at = timestamp::format_rfc3339_utc(handle.clock().wall_now());
        return success();
    };
    if (auto committed = cache_clear::run_cache_clear_transaction(environment, transaction); !committed) {
        return cache_clear_error(kMetadataFailed, committed.error());
    }

    // The transaction may have used up the stage's time, so success of the write alone does not
    // let the caller go on.
    if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle); !checked) {
        return std::move(checked).failure();
    }
    // This is the deadline fixed at the start, not a fresh one: of a 30 s stage with 4 s spent on
    // the store, 26 s remain.
    return deadline;
}

}  // namespace pyrrox::cache_clear_worker
