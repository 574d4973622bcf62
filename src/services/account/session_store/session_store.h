// The account session's one way in and one way out: `load_native_session`
// gives the current session with its epoch (reading the store once per
// process, moving forward what earlier versions and the former product line
// left), `commit_native_session` stores a new one behind the tombstone, and
// `apply_session_credentials` attaches a session to an outgoing request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/account/session_store/auth_session.h"
#include "services/account/session_store/cache_clear_seam.h"
#include "services/account/session_store/session_state.h"
#include "services/account/session_trace/session_operation_log.h"
#include "vocabulary/result.h"

namespace pyrrox::session_store {

// What the session operations reach beyond the credential store and the
// tombstone: the cache-clear operation, the clock that dates what they make,
// and the trace the session commands record their steps in.
struct SessionStoreDeps {
    CacheClearSeam* cache_clear = &cache_clear_seam();
    const Clock* clock = &system_clock();
    session_trace::SessionOperationLog* operation_log = &session_trace::process_session_operation_log();
};

struct LoadedSession {
    std::optional<AuthSession> session;  // a copy
    std::uint64_t epoch = 0;             // the epoch when the result was taken from the state
};

// Answers from memory once a load, commit or clear filled the state.
// Otherwise, counted as session I/O: no session while the cache clear's
// sign-out is pending or the tombstone is present (whatever it is, a link
// never followed); else "native-session-v1", else "auth-state" (committed as
// "native-session-v1" before it is used). The result is kept and the loaded
// flag set, unless a concurrent load got there first: its session is
// returned. A failed load changes nothing in the state; the next one reads again.
Result<LoadedSession> load_native_session(SessionState& state, const SessionStoreDeps& deps = {});

// Stores `session` as the only session entry: refused while the cache-clear
// operation's worker or child runs ("cache_clear_auth_busy"); the tombstone
// written, "native-session-v1" of "pyrrox-desktop" written, the former
// service's "native-session-v1" and both "auth-state" entries deleted, a
// cache-clear sign-out that had started superseded, the tombstone removed.
// A failure after the tombstone is written leaves it, so the store reads as
// no session instead of a half-replaced one. Blocking; never touches a
// SessionState.
Result<void> commit_native_session(const AuthSession& session, const SessionStoreDeps& deps = {});

// Request headers: an insert replaces the value of the same name.
using RequestHeaders = std::map<std::string, std::string>;

// "Authorization" = authData as it is (also when empty); "devicetoken" =
// deviceToken when it is present and not blank (otherwise an existing one
// stays). Each replaces an entry of the same name.
void apply_session_headers(RequestHeaders& headers, const AuthSession& session);

// With a session: its headers as above; the parameter "token" = authToken,
// replacing one the caller set. Without one: nothing.
void apply_session_credentials(json::Value& params, RequestHeaders& headers, const std::optional<AuthSession>& session);

}  // namespace pyrrox::session_store
