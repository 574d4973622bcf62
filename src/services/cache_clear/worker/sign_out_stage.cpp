/*
 * Runs the sign-out as a fixed sequence in which the in-memory session goes first, the store is
 * told that a reset is pending, and only then are credentials deleted. Deadline checks stand
 * between the steps, and a late one is held back until the outcome is recorded. The live progress
 * is published ahead of each matching store record.
 */
#include "services/cache_clear/worker/sign_out_stage.h"

#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/worker/auth_errors.h"
#include "services/cache_clear/worker/auth_progress.h"
#include "services/cache_clear/worker/auth_records.h"
#include "services/cache_clear/worker/session_sign_out.h"
#include "services/cache_clear/worker/set_cache_clear_phase.h"
#include "services/state/sealed_store/sealed_record.h"

namespace pyrrox::cache_clear_worker {

using cache_clear_progress::CacheClearOutcome;
using cache_clear_progress::cache_clear_error;

CacheClearOutcome run_cache_clear_sign_out(cache_clear_progress::CacheClearOperationHandle& handle,
                                           const cache_clear::CacheClearEnvironment& environment,
                                           session_store::SessionState& session,
                                           const cache_clear::Snapshot& network) {
    Clock& clock = handle.clock();
    Sleeper& sleeper = handle.sleeper();
    // Read once, so that both store records are bound to the same operation.
    const std::string operation_id = cache_clear_progress::snapshot_cache_clear_progress(handle).operation_id;

    if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle); !checked) return checked;
    if (auto cleared = clear_session_for_cache_clear(session, clock); !cleared) {
        return cache_clear_error(kAuthFenceFailed, cleared.error());
    }
    publish_auth_clear_progress(handle, false);
    // This record must precede the deletions: if the process dies among them, the store already
    // shows a reset under way.
    if (auto marked = mark_cache_clear_auth_reset_pending(environment, operation_id, network, clock, sleeper);
        !marked) {
        return cache_clear_error(kMetadataFailed, marked.error());
    }
    if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle); !checked) return checked;
    // The epoch rises a second time here, so a sign-out starting at 5 ends at 7. Failures arrive
    // inside the result rather than as an error, which lets the steps below still record them.
    const cache_clear::MaintenanceAuthResult result = delete_session_credentials_for_cache_clear(session, clock);

    // Past the deadline the sealed node is left for the next attempt, and the
    // stage fails only once the outcome so far is recorded.
    CacheClearOutcome before_sealed = cache_clear_progress::check_cache_clear_stage_deadline(handle);
    // Keeping "not attempted" apart from "failed" lets the error list tell a skipped removal from
    // one that went wrong.
    SealedContextStep sealed = SealedContextStep::NotAttempted;
    if (before_sealed) {
        sealed = sealed_store::remove_active_node_context() ? SealedContextStep::Removed : SealedContextStep::Failed;
    }
    const std::vector<std::string> errors = cache_clear_auth_errors(result, sealed);
    // The progress shows the sign-out as cleared before the store does, and keeps showing it if
    // the record below fails.
    if (errors.empty()) publish_auth_clear_progress(handle, true);
    if (auto recorded =
            record_cache_clear_auth_result(environment, operation_id, result, errors, errors.empty(), clock, sleeper);
        !recorded) {
        return cache_clear_error(kMetadataFailed, recorded.error());
    }
    // The timeout wins over partial errors; when both occurred, the errors are found only in the
    // record just written.
    if (!before_sealed) return before_sealed;
    if (!errors.empty()) return cache_clear_error(kAuthClearPartial, join_auth_errors(errors));
    if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle); !checked) return checked;
    return complete_auth_stage(handle);
}

}  // namespace pyrrox::cache_clear_worker
