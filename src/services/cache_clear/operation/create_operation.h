// The record of a new cache-clear operation, one store transaction: refused
// while the previous operation's worker or its elevated child still lives; a
// generation the previous operation made but never switched to queued for
// the purge (once); refused when the purge's queue is full; then the new
// operation in place of the previous one.
#pragma once

#include <string_view>

#include "foundation/clock.h"
#include "services/cache_clear/operation/worker_context.h"
#include "services/cache_clear/progress/cache_clear_progress.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_operation {

inline constexpr ErrorCode kPreviousWorkerAlive{"cache_clear_previous_worker_alive"};
inline constexpr std::string_view kUncommittedGeneration = "uncommitted_generation";
// More retired targets than this and a new operation is refused.
inline constexpr std::size_t kMaxRetiredBeforeOperation = 29;

// Whether the process `owner` names still runs with its recorded creation
// time. `self` is this process: a record it owns counts as alive only when it
// is the operation `current` (this process's current one) and that shows its
// worker active. So a record this process left `workerActive` because its
// worker guard could not be released does not refuse every later clear.
Result<bool> previous_owner_alive(const cache_clear::ProcessOwner& owner, const cache_clear::ProcessOwner& self,
                                  std::string_view stored_id, const cache_clear_progress::CacheClearProgress& current);

// `progress` is a snapshot of the new operation, `owner` this process. The
// codes: "cache_clear_previous_worker_alive" (the previous worker, while its
// `workerActive` holds, or its child), the identity readers' codes,
// "cache_clear_queue_full" (30 retired targets or more once the uncommitted
// generation is queued), the transaction's and the invariants' codes. Nothing
// is written on a failure. Gives the Store read back after the commit.
Result<cache_clear::Store> create_cache_clear_operation(const CacheClearWorkerContext& context,
                                                        const cache_clear_progress::CacheClearProgress& progress,
                                                        const cache_clear::ProcessOwner& owner,
                                                        Clock& clock = system_clock(),
                                                        Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::cache_clear_operation
