// The client session synchronisation: the stored session of this device is
// checked with the account service, which answers the device token that
// belongs to it; the session is written back with that token (or without
// one, when the service gives none) by the operation's epoch. A refused
// session is reported as a fact, not as a failure: the refusal has already
// cleared it.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/json/record.h"
#include "services/account/account_session/account_login.h"

namespace pyrrox::account_session {

inline constexpr std::string_view kCheckClientInfoPath = "/miniapi/passport/comm/checkClientInfo";

// What the synchronisation reports: compact JSON with the keys in this order.
struct ClientSessionSyncResult : json::RecordForms<ClientSessionSyncResult> {
    session_store::SessionSummary summary;  // the session as it stands at the end
    bool applied = false;                   // the updated session was committed
    std::uint64_t epoch = 0;                // the session operation epoch at the end
    bool unauthorized = false;              // the service refused the session

    bool operator==(const ClientSessionSyncResult&) const = default;
    static const json::RecordSchema<ClientSessionSyncResult>& schema();
};

// The gates, "start", a new epoch; no stored session ("skip-no-session") or
// one of another device ("skip-invalid-session", cleared by epoch) answers
// the unchanged state. Otherwise POST `deviceId`, `app` (the platform, or
// "pc_unknow" when blank), `channel` "", `version` (or "0.0.0"), `time`
// (milliseconds, as digits) and `token` with the session's headers; the
// answer's device token (kept untrimmed when not blank, else removed) and
// `updatedAt` are committed by the epoch: "done applied= epoch= <summary>".
// A refusal: "unauthorized applied=false epoch= <summary>", `unauthorized` true.
Result<ClientSessionSyncResult> sync_native_client_session(runtime_state::SharedState& shared,
                                                           session_store::SessionState& state,
                                                           kernel_process::KernelProcessState& process,
                                                           const SessionCommandDeps& deps = {});

}  // namespace pyrrox::account_session
