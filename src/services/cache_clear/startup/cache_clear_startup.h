// The cache-clear start-up, the continuation of local start-up's coordinator
// on "cache-startup-worker": before the page shows, the state file left by the
// previous process is brought to a consistent form. The previous worker and
// its elevated child are waited for (deadline A, 120 s); an interrupted
// sign-out is continued once the network phase allowed it (deadline B, 10 s);
// an interrupted switch is completed, the active profile's folder made again
// when it is missing, and an unfinished operation ended completed or failed
// (deadline C, 2 s); the outcome is republished for `get_cache_clear_status`;
// the startup view is shown on the active profile's folder (deadline D,
// 15 s) and the purge request set. A lost state file with profiles on disk
// is first rebuilt (missing_state_recovery.h).
//
// A failure is a code the coordinator shows with the wait window's Retry;
// what was written stays, and a retry starts again from the reading.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/account/session_store/session_state.h"
#include "services/cache_clear/startup/early_read.h"
#include "services/cache_clear/startup/missing_state_recovery.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/worker/network_quiescence.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr std::chrono::seconds kPreviousWorkerWait{120};  // deadline A
inline constexpr std::chrono::seconds kSettlingWait{2};          // deadline C

struct CacheClearStartupParts {
    session_store::SessionState* session = nullptr;
    // The probe's reading, taken out by the first call; none: read here.
    std::optional<EarlyStateRead>* early_read = nullptr;
    // The startup view with the active profile's folder (none without an
    // active profile) and its deadline.
    std::function<Result<void>(const std::optional<platform::Path>& profile,
                               std::chrono::steady_clock::time_point deadline)>
        show_startup_view;
    std::function<local_startup::LocalStartupSnapshot()> startup_status = local_startup::snapshot_local_startup_status;
    cache_clear_worker::QuiescenceOps quiescence = cache_clear_worker::quiescence_ops();
    // The new generation's id of a missing-state recovery; none: a random one.
    std::function<Result<std::string>()> new_generation_id;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// Success with `purge_request` set to the environment (unless the history
// was cut: then left as it was), or the first failure's code.
Result<void> run_cache_clear_startup(CacheClearStartupParts& parts,
                                     std::optional<cache_clear::CacheClearEnvironment>& purge_request);

}  // namespace pyrrox::cache_clear_startup
