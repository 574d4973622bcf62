/*
 * Brings the profile folder into line with the Store. A switch that stopped after the sign-out is
 * carried through to its commit, using a folder derived from the operation's id; separately, the
 * folder of the generation that is already active is recreated when missing. Both paths check a
 * fixed deadline between their steps and stop at the first failure.
 */
#include "services/cache_clear/startup/startup_profile.h"

#include "platform/file_security.h"
#include "services/cache_clear/startup/missing_state_recovery.h"
#include "services/cache_clear/startup/startup_folders.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/cache_clear/worker/profile_generation.h"
#include "services/cache_clear/worker/profile_switch_commit.h"

namespace pyrrox::cache_clear_startup {
namespace {

using cache_clear::CacheClearPhase;
using Deadline = std::chrono::steady_clock::time_point;

// An existing uncommitted generation is taken only when nothing is in it.
Result<void> check_uncommitted_generation_empty(const platform::Path& folder) {
    auto identity = cache_clear::read_directory_identity(folder);
    if (!identity) return identity.failure();
    if (!*identity) return fail_code(cache_clear_worker::kNewProfileMissing);
    auto entries = platform::list_directory(folder);
    if (!entries) return fail_code(kNewProfileUnreadable);
    // Accepting a folder with entries would bring them into the new active profile, so even one is
    // refused.
    if (!entries->empty()) return fail_code(kUncommittedProfileNotEmpty);
    return success();
}

}  // namespace

// The last condition tells an unfinished switch from a committed one: with operation "b", an
// active profile of "a" or none is pending, and "b" is not. An operation with an error code is not
// resumed, whatever its phase.
bool profile_switch_pending(const cache_clear::Store& store) {
    const auto& op = store.operation;
    return op && op->phase == CacheClearPhase::SwitchingProfile && op->auth_cleared && !op->error_code &&
           store.active_profile != op->id;
}

Result<cache_clear::Store> complete_profile_switch(const cache_clear::CacheClearEnvironment& environment,
                                                   const cache_clear::Store& store, Deadline deadline, Clock& clock,
                                                   Sleeper& sleeper) {
    // Dereferenced without a test, so the caller must have made sure that the Store holds an
    // operation.
    const cache_clear::StoredOperation& op = *store.operation;
    auto folder = cache_clear::resolve_cache_clear_target_path(environment, cache_clear::Target::generation(op.id));
    if (!folder) return folder.failure();
    if (auto checked = cache_clear::check_cache_clear_deadline(deadline, clock); !checked) return checked.failure();
    auto present = platform::link_metadata(*folder);
    // Only "not found" leads to creation. After another failure it is unknown what lies at the
    // path, so nothing is created or committed.
    if (!present && !platform::is_not_found(present.failure())) return fail_code(kNewProfileUnreadable);
    // A run that ended between creating the folder and the commit leaves it behind; taking it when
    // empty lets the switch be tried again.
    if (present) {
        if (auto empty = check_uncommitted_generation_empty(*folder); !empty) return empty.failure();
    } else {
        if (auto checked = cache_clear::check_cache_clear_deadline(deadline, clock); !checked) return checked.failure();
        if (auto made = cache_clear_worker::create_reserved_profile_generation(environment, op.id); !made) {
            return made.failure();
        }
    }
    // The last check before the Store changes: the commit is not given the deadline.
    if (auto checked = cache_clear::check_cache_clear_deadline(deadline, clock); !checked) return checked.failure();
    return cache_clear_worker::commit_cache_clear_profile_switch(environment, op.id, store.active_profile,
                                                                 op.planned_targets, clock, sleeper);
}

Result<std::optional<platform::Path>> ensure_active_profile_folder(
    const cache_clear::CacheClearEnvironment& environment, const cache_clear::Store& store, Deadline deadline,
    const Clock& clock) {
    auto folder = active_profile_path(environment, store);
    if (!folder) return folder.failure();
    // No active profile is a success without a path, distinct from a failed resolution.
    if (!*folder) return std::optional<platform::Path>{};
    if (auto checked = cache_clear::check_cache_clear_deadline(deadline, clock); !checked) return checked.failure();
    auto identity = cache_clear::read_directory_identity(**folder);
    if (!identity) return identity.failure();
    if (!*identity) {
        const platform::Path parent = (*folder)->parent_path();
        // A path without a parent, or one that is its own parent as a root is, gives no place to
        // create the folder in.
        if (parent.empty() || parent == **folder) return fail_code(kProfileRootMissing);
        if (auto made = platform::create_directories(parent); !made) {
            return fail_code(cache_clear_worker::kNewProfileFailed);
        }
        if (auto made = platform::create_new_directory(**folder); !made) {
            return fail_code(cache_clear_worker::kNewProfileFailed);
        }
        // Path and identity are taken again, so the answer rests on what is on disk after the
        // creation. The optional needs no second test for a value, since the same store has
        // already yielded a path.
        folder = active_profile_path(environment, store);
        if (!folder) return folder.failure();
        identity = cache_clear::read_directory_identity(**folder);
        if (!identity) return identity.failure();
        if (!*identity) return fail_code(kActiveProfileMissing);
    }
    // Reached whether or not the folder had to be made. Running out of time here fails the call
    // but leaves a new folder in place, and a later call will find it.
    if (auto checked = cache_clear::check_cache_clear_deadline(deadline, clock); !checked) return checked.failure();
    return std::move(folder).value();
}

}  // namespace pyrrox::cache_clear_startup
