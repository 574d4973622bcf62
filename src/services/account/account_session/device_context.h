// The small accesses that bind the account session to this machine, one
// implementation for every session command: the device key, the device
// information with it, the service's default request headers, the headers of
// a request made on behalf of a session, and a consistent copy of the session
// state with its summary.
//
// Each function takes one lock at a time, for a short copy, and never holds
// one across a call into another service. The stored session of a device key
// is the session store's `load_device_session`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime_state/runtime_view.h"
#include "services/account/api_request/native_api_request.h"
#include "services/account/session_store/auth_session.h"
#include "services/account/session_store/session_commands.h"
#include "services/account/session_store/session_state.h"
#include "vocabulary/result.h"

namespace pyrrox::account_session {

// The device key: the shell's device id trimmed of white space; when that is
// blank, the machine's stable device id (or the failure to read it). A broken
// shared state: "failed to lock shared state".
Result<std::string> resolve_device_key(runtime_state::SharedState& shared);

struct DeviceContext {
    runtime_state::DeviceInfo device;
    std::string device_key;
};

// The device key, then (in a second lock period) a copy of the device
// information.
Result<DeviceContext> read_device_context(runtime_state::SharedState& shared);

// The service's default request headers ("app", "lang", "version") for the
// current settings, or, when they cannot be loaded, for the default settings
// with the detected UI language (revision 0): a settings failure never fails
// this. The header cache's or the clients' failure does.
Result<api_request::RequestHeaders> load_default_request_headers(const runtime_state::DeviceInfo& device);

// The default headers, then "Authorization" = the session's authData as it is
// (also when empty) and "devicetoken" = its device token when that is present
// and not blank; each replaces an entry of the same name.
Result<api_request::RequestHeaders> build_session_request_headers(const session_store::AuthSession& session,
                                                                  runtime_state::SharedState& shared);

// The session state as one copy: the in-memory session (none before the
// first load: the credential store is not read), the epoch, and whether a
// commit made it (false for a plain snapshot).
struct SessionSnapshot {
    std::optional<session_store::AuthSession> session;
    std::uint64_t epoch = 0;
    bool committed = false;
};

// "failed to lock session state" when the state is broken.
Result<SessionSnapshot> snapshot_session_state(session_store::SessionState& state);

// A snapshot's summary with its epoch and committed flag.
struct SessionSnapshotSummary {
    session_store::SessionSummary summary;
    std::uint64_t epoch = 0;
    bool committed = false;
};

// The summary of a snapshot; the snapshot's failure passes on unchanged.
Result<SessionSnapshotSummary> summarize_session_snapshot(const Result<SessionSnapshot>& snapshot);

}  // namespace pyrrox::account_session
