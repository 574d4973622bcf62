#include "services/cache_clear/worker/auth_progress.h"

#include "services/cache_clear/progress/stage_deadline.h"

namespace pyrrox::cache_clear_worker {

using cache_clear_progress::CacheClearOutcome;
using cache_clear_progress::CacheClearStage;

inline constexpr std::string_view kAuthenticationStageExpired = "authentication stage expired";

void publish_auth_clear_progress(cache_clear_progress::CacheClearOperationHandle& handle, bool cleared) {
    (void)cache_clear_progress::change_cache_clear_progress(handle, [cleared](CacheClearStage& stage) -> CacheClearOutcome {
        stage.progress.auth_reset_started = true;
        stage.progress.auth_cleared = cleared;
        return {};
    });
}

CacheClearOutcome complete_auth_stage(cache_clear_progress::CacheClearOperationHandle& handle) {
    if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle); !checked) return checked;
    return cache_clear_progress::change_cache_clear_progress(handle, [](CacheClearStage& stage) -> CacheClearOutcome {
        if (stage.expired) {
            return cache_clear_progress::cache_clear_error(cache_clear_progress::kTimeout,
                                                           std::string(kAuthenticationStageExpired));
        }
        stage.progress.auth_cleared = true;
        return {};
    });
}

}  // namespace pyrrox::cache_clear_worker
