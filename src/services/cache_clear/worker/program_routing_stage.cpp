#include "services/cache_clear/worker/program_routing_stage.h"

#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/worker/program_routing_records.h"
#include "services/cache_clear/worker/program_routing_reset.h"
#include "services/cache_clear/worker/set_cache_clear_phase.h"

namespace pyrrox::cache_clear_worker {

using cache_clear_progress::CacheClearOutcome;
using cache_clear_progress::CacheClearStage;
using cache_clear_progress::cache_clear_error;

void publish_program_routing_clear_progress(cache_clear_progress::CacheClearOperationHandle& handle, bool cleared) {
    (void)cache_clear_progress::change_cache_clear_progress(handle, [cleared](CacheClearStage& stage) -> CacheClearOutcome {
        stage.progress.program_routing_reset_started = true;
        stage.progress.program_routing_cleared = cleared;
        return {};
    });
}

Result<void> reset_program_routing_for_cache_clear(cache_clear_progress::CacheClearOperationHandle& handle) {
    const std::string operation_id = cache_clear_progress::snapshot_cache_clear_progress(handle).operation_id;
    return reset_program_routing_store_for_cache_clear(
        operation_id, [&] { return !cache_clear_progress::check_cache_clear_stage_deadline(handle); }, handle.clock(),
        handle.sleeper());
}

CacheClearOutcome run_program_routing_clear_stage(cache_clear_progress::CacheClearOperationHandle& handle,
                                                  const cache_clear::CacheClearEnvironment& environment) {
    const auto progress = cache_clear_progress::snapshot_cache_clear_progress(handle);
    if (!progress.clear_program_routing) return {};
    if (auto begun = set_cache_clear_phase(handle, environment, cache_clear::CacheClearPhase::ClearingProgramRouting,
                                           kProgramRoutingStageSeconds);
        !begun) {
        return std::move(begun).failure();
    }
    if (auto marked = mark_program_routing_reset_started(environment, progress.operation_id, handle.clock(),
                                                         handle.sleeper());
        !marked) {
        return cache_clear_error(kMetadataFailed, marked.error());
    }
    if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle); !checked) return checked;
    publish_program_routing_clear_progress(handle, false);
    const Result<void> reset = reset_program_routing_for_cache_clear(handle);
    publish_program_routing_clear_progress(handle, reset.ok());
    if (auto recorded = record_program_routing_reset_result(environment, progress.operation_id, reset.ok(),
                                                            handle.clock(), handle.sleeper());
        !recorded) {
        return cache_clear_error(kMetadataFailed, recorded.error());
    }
    if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle); !checked) return checked;
    if (!reset) return cache_clear_error(kProgramRoutingClearFailed, reset.error());
    return {};
}

}  // namespace pyrrox::cache_clear_worker
