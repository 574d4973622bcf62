// The sign-out of a cache clear on the account session: the session dropped
// from memory behind the session tombstone while the drain holds every other
// session operation off, and the stored session's four credential entries
// deleted behind the tombstone, which goes only once all four are gone. Each
// raises the session operation epoch, so work begun on the old session is
// recognised as stale.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "foundation/clock.h"
#include "services/account/session_store/session_state.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kAuthNotDrained{"cache_clear_auth_not_drained"};
inline constexpr std::string_view kCredentialDeleteFailed = "credential_delete_failed";
inline constexpr std::string_view kAuthTombstoneOrStateFailed = "auth_tombstone_or_state_failed";

// The entries deleted, in this order: (service, entry).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSignOutCredentials{{
    {"pyrrox-desktop", "native-session-v1"},
    {"zarodeduv-desktop", "native-session-v1"},
    {"pyrrox-desktop", "auth-state"},
    {"zarodeduv-desktop", "auth-state"},
}};

// Needs the drain in force with nothing in flight ("cache_clear_auth_not_drained")
// and an epoch below its maximum ("session operation epoch exhausted"); writes
// the tombstone "cacheClear" outside the lock (its failure unchanged); then,
// checked again under the lock, the epoch + 1, no session, loaded.
Result<void> clear_session_for_cache_clear(session_store::SessionState& state, const Clock& clock = system_clock());

// Never fails: the epoch + 1 with the session dropped and loaded (a broken
// state or an exhausted epoch: "auth_tombstone_or_state_failed", nothing
// else done), the tombstone "cacheClear" (its failure the same code, no
// entry touched), every entry of the table tried (deleted or absent counts
// as cleared), "credential_delete_failed" with the tombstone kept when one
// was not, else the tombstone removed (its failure
// "auth_tombstone_or_state_failed"). The draining flag plays no part.
cache_clear::MaintenanceAuthResult delete_session_credentials_for_cache_clear(session_store::SessionState& state,
                                                                              const Clock& clock = system_clock());

}  // namespace pyrrox::cache_clear_worker
