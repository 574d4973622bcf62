// The start-up's two steps on the profile generations: the completion of a
// switch an earlier process began (its new generation made, or found empty,
// then committed), and the folder of the active profile, made again empty
// when something removed it, for the main window to run on.
#pragma once

#include <chrono>
#include <optional>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr ErrorCode kNewProfileUnreadable{"cache_clear_new_profile_unreadable"};
inline constexpr ErrorCode kUncommittedProfileNotEmpty{"cache_clear_uncommitted_profile_not_empty"};
inline constexpr ErrorCode kCommittedProfileMismatch{"cache_clear_committed_profile_mismatch"};
inline constexpr ErrorCode kActiveProfileMissing{"cache_clear_active_profile_missing"};

// Whether the stored operation's switch is to be completed: "switchingProfile"
// with `authCleared`, no code, and its generation not active yet.
bool profile_switch_pending(const cache_clear::Store& store);

// The operation's generation: when it exists, it must be empty
// ("cache_clear_new_profile_unreadable" when it cannot be looked at or
// listed, "cache_clear_uncommitted_profile_not_empty", a folder without an
// identity "cache_clear_new_profile_missing"); otherwise made. Then the
// switch committed; the committed Store is the answer. `deadline` is checked
// before each step ("cache_clear_deadline_exceeded").
Result<cache_clear::Store> complete_profile_switch(const cache_clear::CacheClearEnvironment& environment,
                                                   const cache_clear::Store& store,
                                                   std::chrono::steady_clock::time_point deadline, Clock& clock,
                                                   Sleeper& sleeper);

// The active profile's folder (none without an active profile); when it is
// missing, its parent made with every missing ancestor, then the folder
// itself ("cache_clear_profile_root_missing" without a parent,
// "cache_clear_new_profile_failed", "cache_clear_active_profile_missing"
// still absent). `deadline` as above.
Result<std::optional<platform::Path>> ensure_active_profile_folder(
    const cache_clear::CacheClearEnvironment& environment, const cache_clear::Store& store,
    std::chrono::steady_clock::time_point deadline, const Clock& clock);

}  // namespace pyrrox::cache_clear_startup
