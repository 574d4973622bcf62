// Small steps of the start-up over the profile folders and its deadlines: a
// folder opened as itself for as long as the start-up relies on it, the
// folder of the store's active profile, and the deadline of the steps after
// the sign-out, which once passed stays passed.
#pragma once

#include <chrono>
#include <optional>

#include "platform/files.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr ErrorCode kStartupTimeout{"cache_clear_startup_timeout"};
// How far each passed check of the start-up deadline moves it.
inline constexpr std::chrono::seconds kStartupDeadlineStep{15};

// Opened for its attributes without following a link
// ("cache_clear_directory_identity_failed"); its information unreadable
// "cache_clear_directory_unreadable"; anything but a folder that is no link
// "cache_clear_directory_not_owned". The handle is the caller's to keep.
Result<platform::File> open_directory_no_follow(const platform::Path& path);

// The folder of the store's `activeProfile` generation; none without one; the
// resolution's codes.
Result<std::optional<platform::Path>> active_profile_path(const cache_clear::CacheClearEnvironment& environment,
                                                          const cache_clear::Store& store);

struct StartupDeadline {
    std::chrono::steady_clock::time_point at;
    bool expired = false;
};

// Expired already, or `now` at or past it: expired for good and
// "cache_clear_startup_timeout". Otherwise the deadline moves to now + 15 s
// and that is the answer.
Result<std::chrono::steady_clock::time_point> check_startup_deadline(StartupDeadline& deadline,
                                                                     std::chrono::steady_clock::time_point now);

}  // namespace pyrrox::cache_clear_startup
