// The network snapshot of an operation into the store: `network` and the
// `expectedRuntimeRevision` the recovery and the sign-out expect, in one store
// transaction bound to the operation, with no change of stage.
#pragma once

#include "services/cache_clear/progress/operation_handle.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"

namespace pyrrox::cache_clear_worker {

// "metadata_failed" with the store's code or text as detail (such as
// "cache_clear_operation_missing" or "cache_clear_operation_superseded"),
// then the stage's deadline check ("timeout" unchanged, the file written).
cache_clear_progress::CacheClearOutcome record_cache_clear_network_snapshot(
    cache_clear_progress::CacheClearOperationHandle& handle, const cache_clear::CacheClearEnvironment& environment,
    const cache_clear::Snapshot& snapshot);

}  // namespace pyrrox::cache_clear_worker
