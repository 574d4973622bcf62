// The login stage's sign-out, in its order: the session cleared in memory
// behind the tombstone, the progress and the store told it began, the four
// credentials deleted, the sealed active node removed while the stage's
// deadline holds, the outcome recorded in the progress and the store, then
// the stage completed. The stage's begin and the network's re-inspection come
// before it; the drain taken in the inspection is the caller's to keep.
#pragma once

#include "services/account/session_store/session_state.h"
#include "services/cache_clear/progress/operation_handle.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"

namespace pyrrox::cache_clear_worker {

inline constexpr std::string_view kAuthFenceFailed = "auth_fence_failed";
inline constexpr std::string_view kAuthClearPartial = "auth_clear_partial";

// Failures: the deadline checks' "timeout"; "auth_fence_failed" (the session
// not cleared); "metadata_failed" (a store record, the store's text as
// detail); "timeout" / "cache clear stage deadline exceeded" when the
// deadline passed before the sealed node, after the outcome was recorded;
// "auth_clear_partial" with the auth errors joined by "," as detail;
// `complete_auth_stage`'s. `network` is recorded as the state the sign-out
// was decided on.
cache_clear_progress::CacheClearOutcome run_cache_clear_sign_out(
    cache_clear_progress::CacheClearOperationHandle& handle, const cache_clear::CacheClearEnvironment& environment,
    session_store::SessionState& session, const cache_clear::Snapshot& network);

}  // namespace pyrrox::cache_clear_worker
