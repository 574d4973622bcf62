// The previous operation's outcome handed to this process's front end after a
// restart: a progress record rebuilt from the Store, recorded as evidence
// first and then put in the published progress, where `get_cache_clear_status`
// finds it. No event is sent: no page listens yet.
#pragma once

#include <string_view>

#include "services/cache_clear/progress/cache_clear_progress.h"
#include "services/cache_clear/store/state_records.h"

namespace pyrrox::cache_clear_startup {

inline constexpr std::string_view kPreviousProcessExited = "previous_process_exited";

// From the Store's operation (it must have one): generation 0, the Store's
// revision, the operation's own fields, no worker, a retry allowed, no
// detail; `authResetStarted` when the sign-out was begun, `cacheDeferred`
// while targets wait or the history was cut, and the last purge as ended
// ("previous_process_exited" when it was still working).
cache_clear_progress::CacheClearProgress republished_cache_clear_progress(const cache_clear::Store& store);

// The evidence, then the published progress replaced.
void republish_cache_clear_outcome(const cache_clear::Store& store);

}  // namespace pyrrox::cache_clear_startup
