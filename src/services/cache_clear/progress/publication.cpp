/*
 * Sends progress records out along one path, evidence first and then the shell event. Operation
 * handles reach it through the publisher made here, and purge updates reach it after changing the
 * published record.
 */
#include "services/cache_clear/progress/publication.h"

#include "services/cache_clear/progress/cache_clear_evidence.h"
#include "services/cache_clear/progress/current_operation.h"
#include "vocabulary/saturating.h"

namespace pyrrox::cache_clear_progress {

Result<void> emit_cache_clear_progress(platform::DesktopShell& app, const CacheClearProgress& progress) {
    return app.emit(kCacheClearProgressEvent, progress.serialize());
}

void publish_cache_clear_progress(platform::DesktopShell& app, const CacheClearProgress& progress) {
    record_cache_clear_evidence(progress);
    (void)emit_cache_clear_progress(app, progress);
}

CacheClearPublisher cache_clear_publisher(platform::DesktopShell& app) {
    // Captures the shell by reference, so it must outlive every handle that holds this publisher.
    return [&app](const CacheClearProgress& progress) { publish_cache_clear_progress(app, progress); };
}

void publish_purge_status(platform::DesktopShell& app, const PurgeStatus& status) {
    auto changed = change_published_cache_clear_progress([&](CacheClearProgress& progress) {
        progress.purge = status;
        // Two remaining targets give true; zero gives false, which ends the deferral.
        progress.cache_deferred = status.remaining_targets > 0;
        add_saturating(progress.revision);
    });
    // Works on the returned copy, after the published record's mutex has been released.
    if (changed) publish_cache_clear_progress(app, *changed);
}

}  // namespace pyrrox::cache_clear_progress
