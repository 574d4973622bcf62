// The progress's last stage before the restart: "restartRequested", the
// retired folders' deletion deferred to the purge after it, and 15 s for the
// process to be gone before the watchdog reports "restart_incomplete".
#pragma once

#include <chrono>
#include <string_view>

#include "services/cache_clear/progress/operation_handle.h"

namespace pyrrox::cache_clear_worker {

inline constexpr std::string_view kRestartNotReady = "restart_not_ready";
inline constexpr std::string_view kRestartPrerequisites = "cache clear restart prerequisites not satisfied";
inline constexpr std::chrono::seconds kRestartStage{15};

// A deadline check first (its failure unchanged); then, under the handle's
// mutex, an expired stage, a sign-out not cleared in the progress or a phase
// already "restartRequested" is "restart_not_ready" / "cache clear restart
// prerequisites not satisfied"; otherwise `cacheDeferred`, the phase and the
// stage deadline 15 s from now, published.
cache_clear_progress::CacheClearOutcome begin_restart_requested_stage(
    cache_clear_progress::CacheClearOperationHandle& handle);

}  // namespace pyrrox::cache_clear_worker
