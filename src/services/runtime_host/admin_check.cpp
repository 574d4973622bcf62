#include "services/runtime_host/admin_check.h"

#include "platform/security.h"

namespace pyrrox::runtime_host {

Result<bool> is_running_as_admin() { return platform::check_administrators_membership(); }

}  // namespace pyrrox::runtime_host
