// What every session-changing command shares: the session operation epoch
// each one takes when it starts, the session it builds from the service's
// answer, and the guarded commit that installs that session only while the
// epoch is still the one its operation took.
//
// The epoch orders overlapping operations: a login overtaken by a sign-out or
// a newer login never replaces what the newer one left, neither in memory nor
// in the credential store. The comparison alone cannot promise the second:
// two commits that both passed their first check could finish their store
// writes in either order. So the commits are serialised by one process-wide
// commit mutex, held from the first epoch check through the credential write
// to the second check (and the clean-up after it). It is taken before the
// session state's lock, never while the shared state's lock is held, and
// never by sign-out or the clears, which stay free to advance the epoch while
// a commit writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/account/account_session/account_payloads.h"
#include "services/account/account_session/device_context.h"
#include "services/account/session_store/auth_session.h"
#include "services/account/session_store/session_commands.h"
#include "services/account/session_store/session_state.h"
#include "services/account/session_store/session_store.h"
#include "vocabulary/result.h"

namespace pyrrox::account_session {

// The next epoch, kept: "failed to lock session state", "cache_clear_auth_busy"
// while a cache clear signs the user out, "session operation epoch exhausted"
// at the largest value (it never wraps).
Result<std::uint64_t> begin_session_operation(session_store::SessionState& state);

// The session an answer makes: the device key, `token` and `auth_data` must
// each hold more than white space, else "auth.sessionUnavailable"; they are
// kept as they came. `updatedAt` is `clock`'s now.
inline constexpr std::string_view kSessionUnavailable = "auth.sessionUnavailable";
Result<session_store::AuthSession> build_auth_session(session_store::AuthFrom auth_from, std::string_view device_key,
                                                      const AuthPayload& payload,
                                                      std::optional<std::string> carried_device_token,
                                                      const Clock& clock = system_clock());

// The guarded commit: counted as session I/O, under the commit mutex. When the
// epoch is no longer `expected_epoch` nothing is written and the current
// session comes back (committed false). Otherwise the session is written to
// the credential store (its failure ends here); then, when the epoch still
// holds, it is installed in memory (committed true); when a newer operation
// started meanwhile, the newer state comes back, and the credentials just
// written are removed again if that left no session.
Result<SessionSnapshot> commit_session_state(session_store::SessionState& state, std::uint64_t expected_epoch,
                                             const session_store::AuthSession& session,
                                             const session_store::SessionStoreDeps& deps = {});

// The commit as the commands answer it: the summary of whatever session is
// current afterwards (whether this one or a newer operation's). A failure is
// recorded as "commit_session commit-error" and returned.
Result<session_store::SessionSummary> commit_session(session_store::SessionState& state, std::uint64_t expected_epoch,
                                                     const session_store::AuthSession& session,
                                                     const session_store::SessionStoreDeps& deps = {});

// "authFrom=<none|device|account> sessionAvailable=<b> deviceTokenAvailable=<b>
// authFromKeyPresent=<b>": the detail of the commands' "done" steps.
std::string describe_session_summary(const session_store::SessionSummary& summary);

}  // namespace pyrrox::account_session
