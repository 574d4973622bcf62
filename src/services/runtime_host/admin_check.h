#pragma once

#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

// Whether this process runs elevated (an enabled member of Administrators), or
// "AllocateAndInitializeSid failed" / "CheckTokenMembership failed".
Result<bool> is_running_as_admin();

}  // namespace pyrrox::runtime_host
