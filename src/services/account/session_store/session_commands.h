// The session as the front end sees it and the ways it ends: the summary of
// the session held for this device, sign-out, and the clears every other
// session operation uses to stay consistent with them. Each clear drops the
// in-memory session at once (epoch + 1, loaded, no session) and then deletes
// the stored entries of both service names behind the tombstone "logout".
// `SessionState`'s mutex is never held across a credential call or a file
// operation, and the commands here never hold two managed states at once.
//
// The command bodies run on the dispatcher's dispatch thread and answer when
// the credential work is done:
//   get_session_summary          -> get_session_summary(shared, sessionState)
//   get_session_operation_epoch  -> read_session_operation_epoch(sessionState)
//   native_logout                -> native_logout(sessionState)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "runtime_state/runtime_view.h"
#include "services/account/session_store/auth_session.h"
#include "services/account/session_store/session_state.h"
#include "services/account/session_store/session_store.h"
#include "vocabulary/result.h"

namespace pyrrox::session_store {

// What the session commands report: compact JSON with the keys in this order.
// The empty summary (no session held) is null, null, false, false. Only the
// two flags tell about the tokens; no token value is ever in it.
struct SessionSummary : json::RecordForms<SessionSummary> {
    std::optional<AuthFrom> auth_from;
    std::optional<std::string> auth_from_key;  // exactly as stored
    // A session for this device is held, whatever its tokens hold.
    bool session_available = false;
    // Its device token is present and not blank (Unicode white space trimmed).
    bool device_token_available = false;

    bool operator==(const SessionSummary&) const = default;
    static const json::RecordSchema<SessionSummary>& schema();
};

SessionSummary summarize_session(const std::optional<AuthSession>& session);

// Deletes "native-session-v1" and then "auth-state", each under
// "pyrrox-desktop" and, only when that succeeded, under "zarodeduv-desktop",
// between writing the tombstone "logout" and removing it. A failed deletion
// does not stop the other entry name; the failures are joined as "failed to
// delete session credentials: <entry>: <text>; <entry>: <text>" and the
// tombstone stays, hiding what is left. Touches no SessionState.
Result<void> clear_session_credentials(const Clock& clock = system_clock());

// The clear by expected epoch: signs out only while the epoch still equals
// `expected_epoch` and the cache clear is not draining (otherwise false and
// nothing changes). Then the epoch becomes expected + 1, the in-memory session
// is dropped and the stored one cleared: true, or the clear's failure. Counted
// as session I/O; at the largest epoch "session operation epoch exhausted".
Result<bool> delete_session_credentials(SessionState& state, std::uint64_t expected_epoch,
                                        const Clock& clock = system_clock());

// The loaded session when it belongs to `device_id` (both trimmed). A blank
// device id gives no session and deletes nothing; a session of another device
// is cleared by the epoch it was loaded at and gives no session.
Result<std::optional<AuthSession>> load_device_session(SessionState& state, std::string_view device_id,
                                                       const SessionStoreDeps& deps = {});

// The summary of the session held for the shell's device id. The shared state
// is locked only to copy the device id ("failed to lock shared state").
Result<SessionSummary> get_session_summary(runtime_state::SharedState& shared, SessionState& state,
                                           const SessionStoreDeps& deps = {});

// Sign-out: records "start", takes the session I/O guard, advances the epoch
// (comparing nothing, and not looking at the draining flag once the guard is
// held), drops the in-memory session and clears the stored one; on success
// records "done authFrom=none sessionAvailable=false" and gives the empty
// summary. A failed clear still leaves the process signed out.
Result<SessionSummary> native_logout(SessionState& state, const SessionStoreDeps& deps = {});

}  // namespace pyrrox::session_store
