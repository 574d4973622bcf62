/*
 * Runs one cache clear from the claim of the diagnostics gate to the end of its progress.
 * claim_cache_clear_gate sets the gate's flags under its mutex and returns a claim that owns them;
 * begin_cache_clear takes that claim into run_worker. There a running diagnostics run is waited
 * for, the operation is stored, and the claim is handed to the sequence. Until the hand-over, each
 * early return leaves the flags to the claim, which begin_cache_clear releases. Failures and
 * exceptions end up as the outcome that finishes the handle.
 */
#include "services/cache_clear/operation/begin_cache_clear.h"

#include <string>

#include "foundation/timestamp.h"
#include "services/cache_clear/operation/create_operation.h"
#include "services/cache_clear/operation/gate_flags.h"
#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/operation/run_sequence.h"
#include "services/cache_clear/operation/worker_context.h"
#include "services/cache_clear/operation/worker_guard.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/recording/manual_diagnostics/session_store.h"

namespace pyrrox::cache_clear_operation {
namespace {

using cache_clear_progress::cache_clear_error;
using cache_clear_progress::CacheClearOperationError;
using cache_clear_progress::CacheClearOperationHandle;

// The lock is a temporary, so the mutex is free again when the function returns.
bool diagnostics_running() { return operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active; }

// Polls the diagnostics-running flag, the gate's mutex held only to look.
// Each round also checks the stage's deadline: a run that never ends would
// otherwise keep the gate, and with it every change of the client, for good.
void wait_for_diagnostics(CacheClearOperationHandle& handle) {
    while (diagnostics_running()) {
        // Returns without reporting the overrun; run_worker repeats the deadline check right after
        // the wait and turns it into the failure.
        if (!cache_clear_progress::check_cache_clear_stage_deadline(handle)) return;
        handle.sleeper().sleep_for(kDiagnosticsPoll);
    }
}

// The sequence's failure in the stored operation: "failed", its code and its
// recovery record. When that cannot be written, "metadata_failed" with the
// store's code, the recovery record kept.
CacheClearOperationError record_failure(CacheClearOperationHandle& handle,
                                        const cache_clear::CacheClearEnvironment& environment,
                                        CacheClearOperationError failure) {
    // Called only once create_cache_clear_operation has succeeded, since the change below
    // dereferences the stored operation.
    cache_clear::CacheClearTransaction transaction;
    transaction.operation_id = cache_clear_progress::snapshot_cache_clear_progress(handle).operation_id;
    transaction.clock = &handle.clock();
    transaction.sleeper = &handle.sleeper();
    // Captures `failure` by reference, so its recovery record is copied here and moved out only
    // after the transaction has returned.
    transaction.change = [&](cache_clear::Store& store) -> Result<void> {
        auto& operation = *store.operation;
        operation.phase = cache_clear::CacheClearPhase::Failed;
        operation.error_code = failure.code;
        operation.recovery_failure = failure.recovery_failure;
        operation.updated_at = timestamp::format_rfc3339_utc(handle.clock().wall_now());
        return success();
    };
    if (auto recorded = cache_clear::run_cache_clear_transaction(environment, transaction); !recorded) {
        return CacheClearOperationError{std::string(kMetadataFailed), recorded.failure().message,
                                        std::move(failure.recovery_failure)};
    }
    return failure;
}

// The worker's steps; the outcome that ends it.
cache_clear_progress::CacheClearOutcome run_worker(const CacheClearApp& app, CacheClearOperationHandle& handle,
                                                   CacheClearGateClaim& claim) {
    // The steps up to the creation of the operation fail without record_failure, as there is no
    // stored operation to mark yet.
    auto context = build_cache_clear_worker_context(app.shell, app.session, app.kernel);
    if (!context) return std::move(context).failure();
    if (auto ready = local_startup::check_local_startup_ready(); !ready) {
        return cache_clear_error(kMutationBusy, ready.failure().message);
    }
    // Uses the flag taken at claim time. If the run has ended since, the stage still begins, but
    // the first look at the gate ends the wait.
    if (claim.run_active()) {
        auto begun = cache_clear_progress::begin_cache_clear_stage(handle, cache_clear::CacheClearPhase::WaitingDiagnostics,
                                                                   kWaitingDiagnosticsSeconds);
        if (!begun) return cache_clear_error(kMutationBusy, begun.failure().detail);
        wait_for_diagnostics(handle);
    }
    // Runs whether or not there was a wait; after one, it tells a finished run from one that used
    // up its 120 seconds.
    if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle); !checked) {
        return std::move(checked).failure();
    }
    auto owner = current_process_owner();
    if (!owner) return cache_clear_error(kOwnerUnavailableCode, owner.failure().message);
    // Created before the operation is stored, so the guard already exists when the store first
    // names this operation.
    CacheClearWorkerGuard guard(context->environment, handle);
    // Taken after the wait, so the stored operation starts from the progress as it stands now.
    const auto progress = cache_clear_progress::snapshot_cache_clear_progress(handle);
    auto store = create_cache_clear_operation(*context, progress, *owner, handle.clock(), handle.sleeper());
    if (!store) {
        // The sequence will not run, so guard and gate are both given back here; the caller's
        // later release then does nothing.
        release_cache_clear_worker_guard(guard);
        claim.release();
        return cache_clear_error(kMetadataFailed, store.failure().message);
    }
    // Has to precede the sequence, which releases the flags itself. A claim still holding them
    // would release them a second time, perhaps after another clear had set them.
    claim.hand_over();
    auto outcome = run_cache_clear_sequence(handle, *context, store->active_profile, false);
    // The outcome stays a failure: either the sequence's own or, if that could not be stored,
    // "metadata_failed".
    if (!outcome) outcome = record_failure(handle, context->environment, std::move(outcome).failure());
    // Set before the release so that the guard is released with the result known.
    guard.success = static_cast<bool>(outcome);
    release_cache_clear_worker_guard(guard);
    return outcome;
}

}  // namespace

void CacheClearGateClaim::release() {
    // Clearing held_ makes repeated calls harmless: run_worker, begin_cache_clear and the
    // destructor may each call this for one claim.
    if (held_) release_cache_clear_gate_flags(false);
    held_ = false;
}

Result<CacheClearGateClaim> claim_cache_clear_gate() {
    // Held to the end of the function, so no other holder of the mutex can change the gate between
    // the checks and the flags being set.
    auto gate = operation_gate::lock_diagnostics_operation_gate();
    // A recording resumed in this window after a relaunch leaves the gate's
    // mark clear until a start joins it; the session store's flag (an atomic,
    // no file read under the gate's mutex) knows it records.
    if (gate->manual_diagnostics_running || gate->manual_start_in_progress ||
        manual_diagnostics::store::process_session_state().active.load()) {
        return fail_code(kManualRecordingRunning);
    }
    // A one-click run is not among the grounds for refusal; it is asked to stop further down.
    if (gate->cache_clear_active || gate->active_operations != 0 || gate->open_window_count != 0 ||
        gate->self_test_running) {
        return fail(std::string(kGateBusyDetail));
    }
    gate->cache_clear_active = true;
    gate->cache_clear_restart_pending = true;
    // Assigned rather than only raised: with no run active, a cancel request left from earlier is
    // cleared.
    gate->diagnostics_cancel_requested = gate->diagnostics_run_active;
    // Moving the claim into the result empties the temporary, so its destructor does not release
    // the flags just set.
    return CacheClearGateClaim(gate->diagnostics_run_active);
}

void begin_cache_clear(const CacheClearApp& app, std::shared_ptr<CacheClearOperationHandle> handle,
                       Result<CacheClearGateClaim> claim) {
    if (!claim) {
        // A refused claim holds nothing, so there is nothing to release before the progress ends.
        cache_clear_progress::finish_cache_clear_operation(*handle, cache_clear_error(kMutationBusy, claim.error()));
        return;
    }
    cache_clear_progress::CacheClearOutcome ended;
    try {
        ended = run_worker(app, *handle, *claim);
    } catch (...) {
        // Keeps an exception from leaving the thread's body, which would end the process; the
        // handle still gets an outcome.
        ended = cache_clear_error(kWorkerPanicked, std::string(kWorkerPanickedDetail));
    }
    // The gate is given back before the progress ends, so whoever sees the end does not meet flags
    // this claim still holds. After a hand-over this does nothing.
    claim->release();
    cache_clear_progress::finish_cache_clear_operation(*handle, ended);
}

void begin_cache_clear(const CacheClearApp& app, std::shared_ptr<CacheClearOperationHandle> handle) {
    begin_cache_clear(app, std::move(handle), claim_cache_clear_gate());
}

}  // namespace pyrrox::cache_clear_operation
