// The security gate every account-session command starts with: the security
// posture's check of the installation's resource files, with the three steps
// around it recorded in the session operation log.
#pragma once

#include <optional>
#include <string_view>

#include "platform/files.h"
#include "services/account/session_trace/session_operation_log.h"
#include "vocabulary/result.h"

namespace pyrrox::account_session {

// Records "security-start" for `operation`, runs `require_security_posture`
// on the installation folder (none when it cannot be told) within 10 s, then
// records "security-pass" or "security-error". The check's result comes back
// unchanged: success, "Security posture blocked sensitive operation" or the
// text of a check that could not be run.
Result<void> run_session_security_gate(std::string_view operation);

// The same on a given base folder and log.
Result<void> run_session_security_gate(std::string_view operation, const std::optional<platform::Path>& base,
                                       session_trace::SessionOperationLog& log);

}  // namespace pyrrox::account_session
