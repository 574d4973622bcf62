// The profile switch in the store: the new generation becomes the active
// profile and the folders the operation found in use become retired targets,
// in one transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kProfileCommitRejected{"cache_clear_profile_commit_rejected"};
inline constexpr ErrorCode kTargetOwnerChanged{"cache_clear_target_owner_changed"};

// Under the store lock: the operation `operation_id` ("cache_clear_operation_missing"
// without one, "cache_clear_profile_commit_rejected" for another id), the
// active profile still `expected_active`, the sign-out complete (`authCleared`,
// no `authResetPending`), the phase "switchingProfile" and no error recorded
// (else rejected); the new generation's folder must exist
// ("cache_clear_new_profile_missing"). Each planned target must be this
// operation's ("cache_clear_target_owner_changed") and is appended unless the
// same target with the same identity is retired already. The invariants then
// hold the queue at 32. A failure writes nothing. Gives the Store committed.
Result<cache_clear::Store> commit_cache_clear_profile_switch(const cache_clear::CacheClearEnvironment& environment,
                                                             const std::string& operation_id,
                                                             const std::optional<std::string>& expected_active,
                                                             const std::vector<cache_clear::RetiredTarget>& planned,
                                                             Clock& clock = system_clock(),
                                                             Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::cache_clear_worker
