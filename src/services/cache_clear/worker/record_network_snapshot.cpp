/*
 * Copies a network snapshot into the stored operation through one store transaction, keyed by the
 * operation id read from the live progress. The snapshot's own revision becomes the expected
 * runtime revision, so the two fields are written together and cannot disagree. The live progress
 * is only read here, and the deadline is looked at once the commit has succeeded.
 */
#include "services/cache_clear/worker/record_network_snapshot.h"

#include "foundation/timestamp.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/worker/set_cache_clear_phase.h"

namespace pyrrox::cache_clear_worker {

cache_clear_progress::CacheClearOutcome record_cache_clear_network_snapshot(
    cache_clear_progress::CacheClearOperationHandle& handle, const cache_clear::CacheClearEnvironment& environment,
    const cache_clear::Snapshot& snapshot) {
    cache_clear::CacheClearTransaction transaction;
    transaction.operation_id = cache_clear_progress::snapshot_cache_clear_progress(handle).operation_id;
    transaction.clock = &handle.clock();
    transaction.sleeper = &handle.sleeper();
    // The change dereferences `store.operation` without a test, so it relies on the transaction
    // having matched the operation id before calling it.
    transaction.change = [&](cache_clear::Store& store) -> Result<void> {
        store.operation->expected_runtime_revision = snapshot.revision;
        store.operation->network = snapshot;
        store.operation->updated_at = timestamp::format_rfc3339_utc(handle.clock().wall_now());
        return success();
    };
    if (auto committed = cache_clear::run_cache_clear_transaction(environment, transaction); !committed) {
        return cache_clear_progress::cache_clear_error(kMetadataFailed, committed.error());
    }
    return cache_clear_progress::check_cache_clear_stage_deadline(handle);
}

}  // namespace pyrrox::cache_clear_worker
