#pragma once
// The cache-clear operation a window process killed while it switched the web
// profile leaves behind: signed out, its generation made but not committed,
// its worker still marked active under the owner it names.
#include <string>

#include "services/cache_clear/store/state_records.h"

namespace pyrrox::testing {

inline cache_clear::StoredOperation interrupted_profile_switch(const std::string& id,
                                                               const cache_clear::ProcessOwner& owner) {
    cache_clear::StoredOperation op;
    op.id = id;
    op.owner = owner;
    op.phase = cache_clear::CacheClearPhase::SwitchingProfile;
    op.worker_active = true;
    op.auth_revision = 2;
    op.auth_cleared = true;
    op.started_at = "2025-03-04T05:06:07+00:00";
    op.updated_at = "2025-03-04T05:06:15+00:00";
    return op;
}

}  // namespace pyrrox::testing
