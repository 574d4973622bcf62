// Who the current process runs as: the token user's string SID and whether the
// process runs elevated. Every user of the runtime host's mutexes needs both.
#pragma once

#include <string>

#include "vocabulary/result.h"

namespace pyrrox::runtime_host_presence {

// The string SID of the current process token's user. Failures, step by step:
// "OpenProcessToken failed for runtime host mutex", "GetTokenInformation size
// failed for runtime host mutex", "GetTokenInformation failed for runtime host
// mutex", "ConvertSidToStringSidW failed for runtime host mutex"; the failing
// call's Windows error, when it gave one, is the failure's os_code.
Result<std::string> current_user_sid_string();

// Whether this process runs elevated (an enabled member of Administrators), or
// "AllocateAndInitializeSid failed" / "CheckTokenMembership failed".
Result<bool> is_running_as_admin();

}  // namespace pyrrox::runtime_host_presence
