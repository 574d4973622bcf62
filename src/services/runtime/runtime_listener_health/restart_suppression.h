// Whether a limited listener cross-check is strong enough to hold back a
// listener restart: the kernel still owns (or cannot be shown not to own) its
// ports, and both listeners answered in full within the check's budget.
#pragma once

#include "runtime_state/runtime_verification.h"

namespace pyrrox::runtime_listener_health {

// True exactly when the status is "limited", the owner observation is
// "managed", "absent" or "unavailable" with a stable managed process, all four
// probes ran and succeeded, the budget is not 0 and the check took at most its
// budget.
bool is_listener_restart_suppressed(const runtime_state::RuntimeVerification& verification);

}  // namespace pyrrox::runtime_listener_health
