// The two flags a cache-clear worker sets in the diagnostics operation gate
// when it claims it: `cache_clear_active` and `cache_clear_restart_pending`.
#pragma once

namespace pyrrox::cache_clear_operation {

// Clears both flags under the gate's mutex; disarmed, it does nothing. Never fails.
void release_cache_clear_gate_flags(bool disarm);

}  // namespace pyrrox::cache_clear_operation
