/*
 * Rebuilds a progress record from the stored operation and publishes it. The building function
 * only reads the Store; the publishing one builds the record once and gives the same value to both
 * receivers, so they agree.
 */
#include "services/cache_clear/startup/republication.h"

#include "services/cache_clear/progress/cache_clear_evidence.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/store/state_validation.h"

namespace pyrrox::cache_clear_startup {

cache_clear_progress::CacheClearProgress republished_cache_clear_progress(const cache_clear::Store& store) {
    const cache_clear::StoredOperation& op = *store.operation;
    cache_clear_progress::CacheClearProgress progress;
    progress.operation_id = op.id;
    progress.generation = 0;
    progress.revision = store.state_revision;
    progress.source = op.source;
    progress.phase = op.phase;
    // Set without looking at op.worker_active, which can still be true in a Store whose process
    // ended midway.
    progress.worker_active = false;
    progress.can_retry = true;
    progress.error_code = op.error_code;
    progress.recovery_failure = op.recovery_failure;
    // Any one trace counts as begun: a partly failed sign-out has pending set, while a completed
    // one has it false and auth_cleared true.
    progress.auth_reset_started = op.auth_reset_pending || op.auth_cleared || op.auth_result.has_value();
    progress.auth_cleared = op.auth_cleared;
    progress.clear_program_routing = op.clear_program_routing;
    progress.program_routing_reset_started = op.program_routing_reset_started;
    progress.program_routing_cleared = op.program_routing_cleared;
    const bool history_limited = store.last_purge && store.last_purge->last_error == cache_clear::kHistoryLimited;
    progress.cache_deferred = !store.retired_targets.empty() || history_limited;
    if (store.last_purge) {
        cache_clear::PurgeStatus purge = *store.last_purge;
        // Tested before the flag is cleared below; the other order would lose the reason. A purge
        // that had already ended keeps its own last_error.
        if (purge.worker_active) purge.last_error = std::string(kPreviousProcessExited);
        purge.worker_active = false;
        purge.round_active = false;
        progress.purge = purge;
    }
    progress.started_at = op.started_at;
    progress.updated_at = op.updated_at;
    return progress;
}

void republish_cache_clear_outcome(const cache_clear::Store& store) {
    const auto progress = republished_cache_clear_progress(store);
    cache_clear_progress::record_cache_clear_evidence(progress);
    cache_clear_progress::store_published_cache_clear_progress(progress);
}

}  // namespace pyrrox::cache_clear_startup
