// Tokens and group membership of the current process.
#pragma once

#include "vocabulary/result.h"

namespace pyrrox::platform {

// Whether the process token is an enabled member of the built-in Administrators
// group (so: the process runs elevated). Failure texts are the Windows call that
// failed: "AllocateAndInitializeSid failed" or "CheckTokenMembership failed".
Result<bool> check_administrators_membership();

// The string form ("S-1-5-21-...") of the SID of the process token's user. The
// failure names the call that failed: "OpenProcessToken: <system text>".
Result<std::string> current_user_sid_string();

}  // namespace pyrrox::platform
