// The continuation of a sign-out that an earlier process began: once the
// start-up network phase has ended with network requests allowed and the
// network is quiet, this process claims the operation, drains the session and
// finishes the sign-out. A failure of those steps does not stop the start: it
// is recorded in the operation ("failed" with its code), and only a failure
// to record it is returned.
#pragma once

#include <chrono>
#include <functional>

#include "foundation/clock.h"
#include "services/account/session_store/session_state.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "services/cache_clear/worker/network_quiescence.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr ErrorCode kStartupNetworkNotClean{"cache_clear_startup_network_not_clean"};
inline constexpr std::chrono::milliseconds kNetworkPhasePoll{50};
inline constexpr std::chrono::seconds kLoginClearWait{10};

struct LoginClearParts {
    session_store::SessionState* session = nullptr;
    // The local startup status, polled for the network phase's end.
    std::function<local_startup::LocalStartupSnapshot()> startup_status = local_startup::snapshot_local_startup_status;
    cache_clear_worker::QuiescenceOps quiescence = cache_clear_worker::quiescence_ops();
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// Whether the stored operation's sign-out is to be continued: `authResetPending`,
// no code, in "clearingLogin", "switchingProfile" or "settling".
bool login_clear_pending(const cache_clear::StoredOperation& operation);

// For the operation of `store` (the reading after the previous worker's wait):
// the network phase's end waited for every 50 ms ("..._network_not_clean"
// when it ended not allowed; "cache_clear_deadline_exceeded" once
// `wait_deadline` passed), "cache_clear_startup_timeout" when it has passed by
// then; else a deadline of now + 10 s, returned, for the quiescence (a
// decision other than "clean": "..._network_not_clean"), the claim at the
// store's revision, the drain and the end of the sign-out, each step's
// failure recorded in the operation.
Result<std::chrono::steady_clock::time_point> continue_login_clear(
    const cache_clear::CacheClearEnvironment& environment, const cache_clear::Store& store,
    std::chrono::steady_clock::time_point wait_deadline, const LoginClearParts& parts);

}  // namespace pyrrox::cache_clear_startup
