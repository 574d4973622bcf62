// What makes a Store safe to act on, and the one way bytes become a Store.
// The invariants: this product's version 1 for this user (SID byte for byte),
// canonical ids, owners with a pid and a creation time, at most 32 retired and
// 3 planned targets, every target resolving away from the maintenance folder,
// the profile in use never retired, planned targets of the operation's own id.
// The validation: the strict text read; only when that fails, the history
// repair on the parsed value, which drops damaged `retiredTargets` or
// `lastPurge` and marks the Store, and nothing else. Failures are bare codes;
// nothing is written.
#pragma once

#include <cstddef>
#include <string_view>

#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr ErrorCode kStateInvalid{"cache_clear_state_invalid"};
inline constexpr ErrorCode kStateIdentityInvalid{"cache_clear_state_identity_invalid"};
inline constexpr ErrorCode kQueueFull{"cache_clear_queue_full"};
inline constexpr ErrorCode kActiveProfileIsRetired{"cache_clear_active_profile_is_retired"};
inline constexpr ErrorCode kPlannedTargetsInvalid{"cache_clear_planned_targets_invalid"};
inline constexpr ErrorCode kTargetOwnerChanged{"cache_clear_target_owner_changed"};

inline constexpr std::size_t kMaxRetiredTargets = 32;
inline constexpr std::size_t kMaxPlannedTargets = 3;
// The `lastError` of the purge status that marks a Store whose history was cut.
inline constexpr std::string_view kHistoryLimited = "startup_history_limited";

struct ValidatedStore {
    Store store;
    bool repaired = false;  // accepted only through the history repair
};

// Round 0, both flags false, zero counts but `remaining_targets`, and
// `lastError` "startup_history_limited".
PurgeStatus cache_clear_history_marker(std::size_t remaining_targets);

// Nine steps in order; the first failure is the answer.
Result<void> check_cache_clear_store_invariants(const Store& store, const CacheClearEnvironment& environment);

// The file's bytes (the caller bounds them to 262,144) as a Store; `repaired`
// keeps the file's `stateRevision` and carries the history marker.
Result<ValidatedStore> validate_cache_clear_state(std::string_view bytes, const CacheClearEnvironment& environment);

}  // namespace pyrrox::cache_clear
