/*
 * Wraps a step's change to the stored operation in a store transaction, lending it the caller's
 * clock and sleeper by pointer.
 */
#include "services/cache_clear/worker/operation_transaction.h"

#include "foundation/timestamp.h"
#include "services/cache_clear/store/store_transaction.h"

namespace pyrrox::cache_clear_worker {

Result<cache_clear::Store> change_cache_clear_operation(
    const cache_clear::CacheClearEnvironment& environment, const std::string& operation_id, Clock& clock,
    Sleeper& sleeper, const std::function<Result<void>(cache_clear::StoredOperation&)>& change) {
    cache_clear::CacheClearTransaction transaction;
    transaction.operation_id = operation_id;
    transaction.clock = &clock;
    transaction.sleeper = &sleeper;
    transaction.change = [&](cache_clear::Store& store) -> Result<void> {
        // A failed change returns before the timestamp is touched. On success the time is set
        // last, so it replaces any `updated_at` the change itself wrote.
        if (auto changed = change(*store.operation); !changed) return changed;
        store.operation->updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
        return success();
    };
    return cache_clear::run_cache_clear_transaction(environment, transaction);
}

}  // namespace pyrrox::cache_clear_worker
