// The stage operations of a cache-clear operation: every change of its
// progress goes the one way of `change_cache_clear_progress` (under the mutex:
// the change, `revision` + 1 held at its largest value, `updatedAt` now; then,
// with the mutex released, a fresh copy to the publisher). Each stage has a
// deadline; the observer thread expires the operation when one passes, even
// while the worker is stuck in a step, and an expired operation can only end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "services/cache_clear/progress/operation_handle.h"

namespace pyrrox::cache_clear_progress {

// How often the observer looks at the deadline.
inline constexpr std::chrono::milliseconds kObserverTick{100};

// A copy of the record, taken under the mutex.
CacheClearProgress snapshot_cache_clear_progress(CacheClearOperationHandle& handle);

// Runs `change` under the mutex. On its success the record's `revision` and
// `updatedAt` move on and a fresh copy is published; on its failure (a change
// that fails must leave the state as it found it) nothing is published and the
// failure is the answer. The pattern of every writer of the progress.
CacheClearOutcome change_cache_clear_progress(CacheClearOperationHandle& handle,
                                              const std::function<CacheClearOutcome(CacheClearStage&)>& change);

// Starts `phase` with a deadline `seconds` from now (the largest instant when
// that cannot be represented): a deadline check first, its failure unchanged;
// "timeout" / "cache clear stage already expired" when the operation expired.
CacheClearResult<std::chrono::steady_clock::time_point> begin_cache_clear_stage(CacheClearOperationHandle& handle,
                                                                                CacheClearPhase phase,
                                                                                std::uint64_t seconds);

// Watches with the clock's now, then "timeout" / "cache clear stage deadline
// exceeded" when the operation has expired.
CacheClearOutcome check_cache_clear_stage_deadline(CacheClearOperationHandle& handle);

// At or after the deadline, once: while the worker is active the operation
// becomes "settling" with "timeout" ("restart_incomplete" in
// "restartRequested"); with the worker gone only "restartRequested" expires,
// to "failed" / "restart_incomplete". Either way `canRetry` false, `detail`
// untouched, published. Answers whether there is still anything to watch: the
// worker active or the phase "restartRequested".
bool watch_cache_clear_stage(CacheClearOperationHandle& handle, std::chrono::steady_clock::time_point now);

// The body of the thread "cache-clear-observer": every 100 ms on the handle's
// sleeper, a watch with the handle's clock, until nothing is left to watch.
void run_cache_clear_observer(std::shared_ptr<CacheClearOperationHandle> handle);

// Ends the operation: the worker inactive; a failure's `recoveryFailure`
// kept; without an expiry a success is "completed" (a requested restart stays
// "restartRequested") and a failure "failed" with its code and its detail with
// proxy links redacted, `canRetry` true; after an expiry the phase is
// "failed", the expiry's code and detail stay, and `canRetry` is false only
// after "restart_incomplete". Published.
void finish_cache_clear_operation(CacheClearOperationHandle& handle, const CacheClearOutcome& outcome);

}  // namespace pyrrox::cache_clear_progress
