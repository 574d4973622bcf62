/*
 * Passes a supersede to the store first and touches the published progress only if that succeeded,
 * so a refused supersede leaves the shown sign-out flags as they were.
 */
#include "services/cache_clear/progress/session_seam.h"

#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/store/session_seam.h"

namespace pyrrox::cache_clear_progress {

Result<void> ProgressCacheClearSeam::supersede(const std::string& id, std::uint64_t auth_revision) {
    auto superseded = store_.supersede(id, auth_revision);
    // False only means that no published record has this id, which is no failure of the supersede.
    if (superseded) (void)supersede_published_cache_clear_sign_out(id);
    return superseded;
}

ProgressCacheClearSeam& progress_cache_clear_seam() {
    static auto& seam = *new ProgressCacheClearSeam(cache_clear::store_cache_clear_seam());
    return seam;
}

}  // namespace pyrrox::cache_clear_progress
