// The end of a sign-out that an earlier process began and did not finish: the
// stored session's credentials deleted, the sealed active-node context
// removed while the deadline allows, and the outcome recorded in the
// operation before the code is returned, so a caller that fails the
// operation with that code leaves a store that already says which parts of
// the sign-out succeeded. The caller holds the session drain.
#pragma once

#include <chrono>
#include <string>

#include "foundation/clock.h"
#include "services/account/session_store/session_state.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr ErrorCode kStartupAuthTimeout{"cache_clear_startup_auth_timeout"};
inline constexpr ErrorCode kStartupAuthPartial{"cache_clear_startup_auth_partial"};
inline constexpr std::string_view kAuthClearPartial = "auth_clear_partial";

// At or past `deadline` at once: "cache_clear_deadline_exceeded", nothing
// done. Otherwise the credentials deleted; the sealed context removed unless
// the deadline has passed by then; the auth errors; then one transaction on
// the operation `operation_id` (missing / superseded codes, `authRevision`
// at its maximum "cache_clear_auth_revision_exhausted"): `authCleared` =
// clean, `authResetPending` its negation, `authRevision` + 1, `authResult`,
// `authErrors`, `workerActive` false, `updatedAt` now, and
//   clean, in time      -> "switchingProfile", no code: success
//   clean, timed out    -> "failed" "cache_clear_startup_auth_timeout"
//   not clean, in time  -> "failed" "auth_clear_partial": "cache_clear_startup_auth_partial"
//   not clean, timed out-> "failed" "cache_clear_startup_auth_timeout"
// (timed out: the removal was skipped or the deadline has passed by the end).
// A failed transaction's code is returned instead.
Result<void> finish_startup_auth_clear(const cache_clear::CacheClearEnvironment& environment,
                                       const std::string& operation_id,
                                       std::chrono::steady_clock::time_point deadline,
                                       session_store::SessionState& session, Clock& clock = system_clock(),
                                       Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::cache_clear_startup
