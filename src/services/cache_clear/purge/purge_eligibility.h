// Which retired target the purge may still touch. Two retired targets are the
// same target when their kind, generation id, `volume`, `fileId` and
// `operationId` are equal (owners, attempts, times and reasons aside), wherever
// a target is looked up in a store read later than the one it came from.
#pragma once

#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_purge {

inline constexpr ErrorCode kActiveProfile{"active_profile"};
inline constexpr ErrorCode kTargetSuperseded{"target_superseded"};
inline constexpr ErrorCode kMaintenanceBusy{"maintenance_busy"};

bool is_same_retired_target(const cache_clear::RetiredTarget& a, const cache_clear::RetiredTarget& b);

// `originalWebview` with no `activeProfile`, or the generation `activeProfile` names.
bool is_active_profile(const cache_clear::Store& store, const cache_clear::Target& target);

// "active_profile", "target_superseded", "maintenance_busy" (the operation's
// owner while its worker is active, or its child, still running with the
// recorded creation time) or the process identity read's code.
Result<void> check_purge_target_eligible(const cache_clear::Store& store, const cache_clear::RetiredTarget& target);

}  // namespace pyrrox::cache_clear_purge
