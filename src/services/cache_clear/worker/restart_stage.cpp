#include "services/cache_clear/worker/restart_stage.h"

#include <string>

#include "services/cache_clear/progress/stage_deadline.h"

namespace pyrrox::cache_clear_worker {

using cache_clear_progress::CacheClearOutcome;
using cache_clear_progress::CacheClearStage;

CacheClearOutcome begin_restart_requested_stage(cache_clear_progress::CacheClearOperationHandle& handle) {
    if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle); !checked) return checked;
    // The expiry test and the move happen under one hold of the mutex, so the
    // watchdog cannot expire "switchingProfile" between them.
    return cache_clear_progress::change_cache_clear_progress(handle, [&](CacheClearStage& stage) -> CacheClearOutcome {
        auto& progress = stage.progress;
        if (stage.expired || !progress.auth_cleared || progress.phase == cache_clear::CacheClearPhase::RestartRequested) {
            return cache_clear_progress::cache_clear_error(kRestartNotReady, std::string(kRestartPrerequisites));
        }
        progress.cache_deferred = true;
        progress.phase = cache_clear::CacheClearPhase::RestartRequested;
        stage.deadline = handle.clock().steady_now() + kRestartStage;
        return {};
    });
}

}  // namespace pyrrox::cache_clear_worker
