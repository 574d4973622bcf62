// The program-routing reset as its stage of the operation, run right after
// the login stage: nothing when the user did not ask for it
// (`clearProgramRouting` false); otherwise the stage "clearingProgramRouting"
// (10 s), the start recorded, the progress told, the reset, its outcome in
// the progress and the store, and a last deadline check.
#pragma once

#include "services/cache_clear/progress/operation_handle.h"
#include "services/cache_clear/store/cache_clear_store.h"

namespace pyrrox::cache_clear_worker {

inline constexpr std::string_view kProgramRoutingClearFailed = "program_routing_clear_failed";
inline constexpr std::uint64_t kProgramRoutingStageSeconds = 10;

// `programRoutingResetStarted` true, `programRoutingCleared` = `cleared`; published.
void publish_program_routing_clear_progress(cache_clear_progress::CacheClearOperationHandle& handle, bool cleared);

// The reset for the handle's operation, with the handle's stage deadline
// checked between its steps ("cache clear stage deadline exceeded").
Result<void> reset_program_routing_for_cache_clear(cache_clear_progress::CacheClearOperationHandle& handle);

// Failures: the phase transition's; "metadata_failed" (a store record, the
// store's text as detail); the deadline checks' "timeout", the last one
// before a failed reset's "program_routing_clear_failed" (the reset's text as
// detail).
cache_clear_progress::CacheClearOutcome run_program_routing_clear_stage(
    cache_clear_progress::CacheClearOperationHandle& handle, const cache_clear::CacheClearEnvironment& environment);

}  // namespace pyrrox::cache_clear_worker
