/*
 * Marks the stored operation as having asked for its restart, writing the phase and both times in
 * one transaction so that they are committed together. Only the store is touched; the live
 * progress is moved separately.
 */
#include "services/cache_clear/worker/restart_mark.h"

#include "foundation/timestamp.h"
#include "services/cache_clear/store/store_transaction.h"

namespace pyrrox::cache_clear_worker {

Result<cache_clear::Store> mark_cache_clear_restart_requested(const cache_clear::CacheClearEnvironment& environment,
                                                              const std::string& operation_id, Clock& clock,
                                                              Sleeper& sleeper) {
    cache_clear::CacheClearTransaction transaction;
    transaction.operation_id = operation_id;
    transaction.clock = &clock;
    transaction.sleeper = &sleeper;
    // Both the operation and the clock are used by reference, so the change is valid only during
    // the call below. The two times may differ slightly and should not be compared for equality.
    transaction.change = [&](cache_clear::Store& store) -> Result<void> {
        cache_clear::StoredOperation& op = *store.operation;
        op.phase = cache_clear::CacheClearPhase::RestartRequested;
        op.restart_requested_at = timestamp::format_rfc3339_utc(clock.wall_now());
        op.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
        return success();
    };
    return cache_clear::run_cache_clear_transaction(environment, transaction);
}

}  // namespace pyrrox::cache_clear_worker
