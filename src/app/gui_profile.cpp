#include "app/gui_profile.h"

#include "services/cache_clear/store/target_rules.h"

namespace pyrrox::app {

Result<platform::Path> gui_profile_folder(const cache_clear::CacheClearEnvironment& environment,
                                          const cache_clear::Store& store) {
    const cache_clear::Target target = store.active_profile
                                           ? cache_clear::Target::generation(*store.active_profile)
                                           : cache_clear::Target::of(cache_clear::TargetKind::OriginalWebview);
    return cache_clear::resolve_cache_clear_target_path(environment, target);
}

bool gui_profile_settled(const cache_clear::Store& store) {
    if (!store.operation) return true;
    const auto& operation = *store.operation;
    const bool ended = operation.phase == cache_clear::CacheClearPhase::Completed ||
                       operation.phase == cache_clear::CacheClearPhase::Failed;
    return ended && !operation.worker_active;
}

}  // namespace pyrrox::app
