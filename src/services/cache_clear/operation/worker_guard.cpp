/*
 * Writes the worker's end into the stored operation, from an explicit release or from the
 * destructor, whichever comes first. The owner must set `success` before that moment, since a
 * later change is not seen.
 */
#include "services/cache_clear/operation/worker_guard.h"

#include <string>

#include "foundation/timestamp.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/store_transaction.h"

namespace pyrrox::cache_clear_operation {

CacheClearWorkerGuard::~CacheClearWorkerGuard() { release_cache_clear_worker_guard(*this); }

void release_cache_clear_worker_guard(CacheClearWorkerGuard& guard) {
    if (guard.released_) return;
    // Set before the transaction, so even a failed write is not tried again by the destructor.
    guard.released_ = true;
    const auto progress = cache_clear_progress::snapshot_cache_clear_progress(guard.handle_);
    const bool succeeded = guard.success;
    Clock& clock = guard.handle_.clock();
    cache_clear::CacheClearTransaction transaction;
    transaction.operation_id = progress.operation_id;
    transaction.clock = &clock;
    transaction.sleeper = &guard.handle_.sleeper();
    transaction.change = [&](cache_clear::Store& store) -> Result<void> {
        auto& operation = *store.operation;
        operation.worker_active = false;
        if (!succeeded) {
            operation.phase = cache_clear::CacheClearPhase::Failed;
            // A stored "auth_busy" stays as it is; with none stored, the progress's code is taken.
            if (!operation.error_code) operation.error_code = progress.error_code.value_or("operation_failed");
        }
        operation.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
        return pyrrox::success();
    };
    (void)cache_clear::run_cache_clear_transaction(guard.environment_, transaction);
}

}  // namespace pyrrox::cache_clear_operation
