/*
 * Moves an operation through its timed stages to its end. The worker begins stages and finishes
 * the operation, while the observer loop compares the clock with the current deadline; both work
 * on the state behind the handle's mutex. An expiry sets a flag that blocks further stages, and
 * the finish reads it to decide how the operation ends. Changes are made under the mutex and
 * published after its release.
 */
#include "services/cache_clear/progress/stage_deadline.h"

#include <limits>

#include "foundation/timestamp.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "vocabulary/saturating.h"

namespace pyrrox::cache_clear_progress {
namespace {

using std::chrono::steady_clock;

// `revision` + 1 held at its largest value, `updatedAt` the clock's now.
void advance(CacheClearProgress& progress, const Clock& clock) {
    // Callers run this inside with_stage, so the revision and the time change together with the
    // fields they describe.
    add_saturating(progress.revision);
    progress.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
}

steady_clock::time_point deadline_after(steady_clock::time_point now, std::uint64_t seconds) {
    using std::chrono::nanoseconds;
    const auto room = steady_clock::time_point::max() - now;
    const auto room_seconds = std::chrono::duration_cast<std::chrono::seconds>(room).count();
    // Whole seconds of room are compared before the signed cast and the addition, so neither can
    // overflow. With 10.9 s of room, 9 gives now + 9 s, while 10 or more gives the largest
    // instant.
    if (room_seconds < 0 || seconds >= static_cast<std::uint64_t>(room_seconds)) return steady_clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

bool still_watched(const CacheClearProgress& progress) {
    return progress.worker_active || progress.phase == CacheClearPhase::RestartRequested;
}

// After an expiry a new start is allowed only when the restart was not the
// stage that expired.
bool can_retry_after_expiry(const CacheClearProgress& progress) {
    // The expiry has already overwritten the phase with settling or failed, so the error code is
    // what still tells which stage expired.
    return progress.error_code != std::string(kRestartIncomplete);
}

}  // namespace

CacheClearProgress snapshot_cache_clear_progress(CacheClearOperationHandle& handle) {
    return handle.with_stage([](CacheClearStage& stage) { return stage.progress; });
}

CacheClearOutcome change_cache_clear_progress(CacheClearOperationHandle& handle,
                                              const std::function<CacheClearOutcome(CacheClearStage&)>& change) {
    CacheClearOutcome outcome = handle.with_stage([&](CacheClearStage& stage) {
        CacheClearOutcome changed = change(stage);
        // A refused change skips this, so it uses up no revision.
        if (changed) advance(stage.progress, handle.clock());
        return changed;
    });
    // Takes the mutex a second time, so the copy may already hold another thread's later change:
    // two changes leading to revisions 5 and 6 can both publish 6.
    if (outcome) handle.publish(snapshot_cache_clear_progress(handle));
    return outcome;
}

CacheClearResult<steady_clock::time_point> begin_cache_clear_stage(CacheClearOperationHandle& handle,
                                                                   CacheClearPhase phase, std::uint64_t seconds) {
    // Expires an overdue stage first; otherwise the new deadline would replace one that had
    // already passed.
    if (auto checked = check_cache_clear_stage_deadline(handle); !checked) return std::move(checked).failure();
    steady_clock::time_point deadline{};
    auto begun = change_cache_clear_progress(handle, [&](CacheClearStage& stage) -> CacheClearOutcome {
        // The observer may expire the operation between the check above and this lock, so the flag
        // is read again under the mutex.
        if (stage.expired) return cache_clear_error(kTimeout, std::string(kStageAlreadyExpired));
        stage.progress.phase = phase;
        deadline = deadline_after(handle.clock().steady_now(), seconds);
        stage.deadline = deadline;
        return {};
    });
    if (!begun) return std::move(begun).failure();
    return deadline;
}

CacheClearOutcome check_cache_clear_stage_deadline(CacheClearOperationHandle& handle) {
    (void)watch_cache_clear_stage(handle, handle.clock().steady_now());
    // Read separately because the watch answers whether to keep watching, not whether the
    // operation expired.
    const bool expired = handle.with_stage([](CacheClearStage& stage) { return stage.expired; });
    if (expired) return cache_clear_error(kTimeout, std::string(kStageDeadlineExceeded));
    return {};
}

bool watch_cache_clear_stage(CacheClearOperationHandle& handle, steady_clock::time_point now) {
    bool changed = false;
    const bool watched = handle.with_stage([&](CacheClearStage& stage) {
        CacheClearProgress& progress = stage.progress;
        // Read before the phase is overwritten below, since both the error code and the expiry
        // condition depend on it.
        const bool restart = progress.phase == CacheClearPhase::RestartRequested;
        // The expired flag makes this happen once. A deadline equal to now counts as passed, and a
        // finished operation with no restart pending is left alone.
        if (now >= stage.deadline && !stage.expired && (progress.worker_active || restart)) {
            stage.expired = true;
            progress.error_code = std::string(restart ? kRestartIncomplete : kTimeout);
            // A running worker cannot be stopped from here, so the phase is settling until
            // finish_cache_clear_operation makes it failed.
            progress.phase = progress.worker_active ? CacheClearPhase::Settling : CacheClearPhase::Failed;
            progress.can_retry = false;
            advance(progress, handle.clock());
            changed = true;
        }
        return still_watched(progress);
    });
    if (changed) handle.publish(snapshot_cache_clear_progress(handle));
    return watched;
}

// Holds its own share of the handle, so the state lives as long as this thread. It sleeps before
// it looks: a deadline 250 ms after the start is noticed at about the third tick, near 300 ms.
void run_cache_clear_observer(std::shared_ptr<CacheClearOperationHandle> handle) {
    do {
        handle->sleeper().sleep_for(kObserverTick);
    } while (watch_cache_clear_stage(*handle, handle->clock().steady_now()));
}

void finish_cache_clear_operation(CacheClearOperationHandle& handle, const CacheClearOutcome& outcome) {
    (void)change_cache_clear_progress(handle, [&](CacheClearStage& stage) -> CacheClearOutcome {
        CacheClearProgress& progress = stage.progress;
        progress.worker_active = false;
        // Kept even after an expiry, where the failure's own code and detail are not taken over.
        if (!outcome) progress.recovery_failure = outcome.failure().recovery_failure;
        // Tested before the outcome, so a worker that succeeds after a timeout still ends as
        // failed, with the code "timeout" and a retry allowed.
        if (stage.expired) {
            progress.phase = CacheClearPhase::Failed;
            progress.can_retry = can_retry_after_expiry(progress);
        } else if (!outcome) {
            progress.phase = CacheClearPhase::Failed;
            progress.error_code = outcome.failure().code;
            // Redacted before it is stored, because the record goes to the evidence and the front
            // end as it stands.
            progress.detail = diagnostic_redaction::redact_proxy_urls(outcome.failure().detail);
            progress.can_retry = true;
        } else if (progress.phase != CacheClearPhase::RestartRequested) {
            progress.phase = CacheClearPhase::Completed;
            progress.can_retry = true;
        }
        // Success here means that the change was made, even for a failed operation; a failure
        // would leave the final state unpublished.
        return {};
    });
}

}  // namespace pyrrox::cache_clear_progress
