/*
 * Judges from a given store whether a retired target may be touched, keeping no state of its own.
 * The eligibility check refuses the profile in use, then a target no longer listed, then one whose
 * store has an operation with a recorded process still running.
 */
#include "services/cache_clear/purge/purge_eligibility.h"

#include <algorithm>

#include "services/cache_clear/store/identity_readers.h"

namespace pyrrox::cache_clear_purge {
namespace {

using cache_clear::TargetKind;

// Success, or "maintenance_busy" while the process still is the one recorded.
Result<void> check_maintenance_process(const cache_clear::ProcessOwner& owner) {
    auto birth = cache_clear::read_cache_clear_process_identity(owner.pid);
    if (!birth) return birth.failure();
    // A pid can be reused, so the creation time must match as well: a pid recorded with time 100
    // and now found with time 250 belongs to another process and does not block the purge.
    if (*birth && (*birth)->creation_time == owner.creation_time) return fail_code(kMaintenanceBusy);
    return success();
}

}  // namespace

bool is_same_retired_target(const cache_clear::RetiredTarget& a, const cache_clear::RetiredTarget& b) {
    if (a.target.kind != b.target.kind) return false;
    // The id is compared for generations alone; for other kinds a differing id is ignored.
    if (a.target.kind == TargetKind::Generation && a.target.id != b.target.id) return false;
    return a.identity.volume == b.identity.volume && a.identity.file_id == b.identity.file_id &&
           a.operation_id == b.operation_id;
}

bool is_active_profile(const cache_clear::Store& store, const cache_clear::Target& target) {
    switch (target.kind) {
        case TargetKind::OriginalWebview:
            // Having no active profile means the original one is in use, so an empty field
            // protects it.
            return !store.active_profile.has_value();
        case TargetKind::Generation:
            return store.active_profile && *store.active_profile == target.id;
        case TargetKind::AppCache:
        case TargetKind::LegacyAppCache:
            return false;
    }
    return false;
}

Result<void> check_purge_target_eligible(const cache_clear::Store& store, const cache_clear::RetiredTarget& target) {
    // Tested before the list, so an active profile is reported as such even when it is no longer
    // retired.
    if (is_active_profile(store, target.target)) return fail_code(kActiveProfile);
    const bool retired = std::any_of(store.retired_targets.begin(), store.retired_targets.end(),
                                     [&](const auto& kept) { return is_same_retired_target(kept, target); });
    if (!retired) return fail_code(kTargetSuperseded);
    if (store.operation) {
        // The owner counts while its worker is active, whereas a recorded child is checked
        // regardless. A failed identity read refuses the target too.
        if (store.operation->worker_active) {
            if (auto owner = check_maintenance_process(store.operation->owner); !owner) return owner;
        }
        if (store.operation->child) {
            if (auto child = check_maintenance_process(*store.operation->child); !child) return child;
        }
    }
    return success();
}

}  // namespace pyrrox::cache_clear_purge
