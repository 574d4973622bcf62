// A start that finds profile generations but no state file cannot tell which
// generation the web view's data lives in, nor whether a cache clear was
// under way. It starts over in a known state: the user signed out, a new,
// empty generation made, and a new state file created at revision 1 that
// makes it the active profile. The generations already in the root are
// recorded nowhere, so the purge never deletes them: a lost state file leaves
// them on disk for good.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "foundation/clock.h"
#include "services/account/session_store/session_state.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr ErrorCode kProfileRootMissing{"cache_clear_profile_root_missing"};
inline constexpr std::chrono::seconds kMissingStateRecoveryWait{5};

struct MissingStateRecovery {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    // The new generation's id; none: a random version-4 UUID, lowercase.
    std::function<Result<std::string>()> new_generation_id;
};

// Within 5 s of its start, each step checked ("cache_clear_deadline_exceeded"):
// the environment, the session drained (ended on every way out), the store
// lock held to the end; a state file that exists by now is read and returned
// as it is (nothing else done); otherwise the profile root made and held
// open, a new generation id, the sign-out, the generation made as a new
// folder ("cache_clear_new_profile_failed", also for one already there) and
// held, the Store of revision 1 with it active created without replacing a
// file, read back ("cache_clear_state_readback_failed"), and the startup
// event "metadata"/"missing_index_recovered" timed from `began`.
Result<cache_clear::Store> recover_missing_cache_clear_state(session_store::SessionState& session,
                                                             std::chrono::steady_clock::time_point began,
                                                             const MissingStateRecovery& recovery = {});

}  // namespace pyrrox::cache_clear_startup
