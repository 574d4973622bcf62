#include "services/cache_clear/operation/start_worker.h"

#include <optional>

#include "foundation/thread.h"
#include "foundation/timestamp.h"
#include "services/cache_clear/operation/begin_cache_clear.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/progress/publication.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "vocabulary/saturating.h"

namespace pyrrox::cache_clear_operation {
namespace {

using cache_clear_progress::CacheClearOperationHandle;
using cache_clear_progress::CacheClearProgress;

CacheClearProgress new_progress(std::string operation_id, std::uint64_t generation, cache_clear::CacheClearSource source,
                                bool clear_program_routing, const std::string& now) {
    CacheClearProgress progress;
    progress.operation_id = std::move(operation_id);
    progress.generation = generation;
    progress.revision = 1;
    progress.source = source;
    progress.phase = cache_clear::CacheClearPhase::Preparing;
    progress.worker_active = true;
    progress.can_retry = false;
    progress.clear_program_routing = clear_program_routing;
    progress.started_at = now;
    progress.updated_at = now;
    return progress;
}

}  // namespace

Result<CacheClearProgress> start_cache_clear_worker(const CacheClearApp& app, cache_clear::CacheClearSource source,
                                                    bool clear_program_routing, const CacheClearStartParts& parts) {
    std::shared_ptr<CacheClearOperationHandle> handle;
    std::optional<std::string> start_failure;
    // The gate is claimed before the start answers, so that whatever is asked
    // for after it meets the clear's flags; the worker takes the claim over.
    // Without a worker it is given back here, after the start lock.
    std::shared_ptr<Result<CacheClearGateClaim>> claim;
    {
        auto slot = cache_clear_progress::lock_cache_clear_operation_slot();
        std::uint64_t generation = 1;
        if (slot.handle()) {
            auto previous = cache_clear_progress::snapshot_cache_clear_progress(*slot.handle());
            if (previous.worker_active || !previous.can_retry) return previous;
            generation = previous.generation;
            add_saturating(generation);
        }
        // A recording is refused before anything begins: no operation in the
        // slot, no progress, no thread, the gate as it was.
        auto claimed = claim_cache_clear_gate();
        if (!claimed && claimed.code() == kManualRecordingRunning) return std::move(claimed).failure();
        Clock& clock = *parts.clock;
        const std::string now = timestamp::format_rfc3339_utc(clock.wall_now());
        auto id = uuid::random_v4(parts.random ? parts.random : uuid::system_random_source());
        auto publisher = parts.publisher ? parts.publisher : cache_clear_progress::cache_clear_publisher(app.shell);
        handle = std::make_shared<CacheClearOperationHandle>(
            new_progress(id ? uuid::to_canonical_text(*id) : std::string(), generation, source, clear_program_routing, now),
            clock.steady_now() + kPreparingStage, std::move(publisher), clock, *parts.sleeper);
        slot.handle() = handle;
        if (!id) {
            // Without an id there is no operation to run: it ends as a start that failed.
            start_failure = id.failure().message;
        } else {
            claim = std::make_shared<Result<CacheClearGateClaim>>(std::move(claimed));
            auto start = parts.start_thread ? parts.start_thread : CacheClearThreadStarter(&start_detached_thread);
            auto observed =
                start(std::string(kObserverThread), [handle] { cache_clear_progress::run_cache_clear_observer(handle); });
            if (!observed) {
                start_failure = observed.failure().message;
            } else {
                auto worked = start(std::string(kWorkerThread),
                                    [app, handle, claim] { begin_cache_clear(app, handle, std::move(*claim)); });
                if (!worked) start_failure = worked.failure().message;
            }
        }
    }
    // Recorded after the start lock was released (the lock order: the start
    // lock before the progress mutex, never the other way).
    claim.reset();
    if (start_failure) {
        cache_clear_progress::finish_cache_clear_operation(
            *handle, cache_clear_progress::cache_clear_error(kWorkerStartFailed, std::move(*start_failure)));
    }
    return cache_clear_progress::snapshot_cache_clear_progress(*handle);
}

}  // namespace pyrrox::cache_clear_operation
