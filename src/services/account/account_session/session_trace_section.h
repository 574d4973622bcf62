// The session operation log as a section of a diagnostic report: what the
// account session did lately in this process, with no credential, URL or
// service text in it (the log never keeps one). One-click and manual
// diagnostics place it under "sessionDiagnostics".
#pragma once

#include <string_view>

#include "foundation/json/value.h"
#include "services/account/session_trace/session_operation_log.h"

namespace pyrrox::account_session {

inline constexpr std::string_view kSessionTraceNote =
    "Current process only; trace availability is not proof of successful login. No raw request/response or "
    "credential values retained.";
inline constexpr std::string_view kSessionTraceBusy = "session trace busy";

// Keys in byte order: `capacity` (128), `dropped`, `events` (the records,
// oldest first), `note`, `processId`, `processScoped` (true) and `status`
// ("collected", or "unavailable" for an empty log). When the log's lock is
// held elsewhere or broken, the limited section {"processScoped": true,
// "reason": "session trace busy", "status": "limited"}. Never fails, never waits.
json::Value build_session_trace_section();
json::Value build_session_trace_section(session_trace::SessionOperationLog& log);

}  // namespace pyrrox::account_session
