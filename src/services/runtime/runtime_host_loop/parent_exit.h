// What the host does with the GUI's request when the GUI that made it is
// gone: the intent on disk is withdrawn (a new revision with `desiredRunning`
// false) before the runtime is stopped, so that neither a later host nor the
// next GUI brings the connection back on its own. An intent that does not ask
// for a runtime, or one that moved past what the host last saw, stands.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host_loop {

// The state to continue with: `state` itself when the intent is kept, the
// state loaded afresh after the withdrawal was written or found stale (a newer
// intent then stands); else the withdrawal's error. The write takes the
// recovery coordinator, the runtime state mutex and `.runtime-state.lock`, in
// that order, like every writer of the state; no lock outlives the call.
Result<runtime_state::PersistedRuntimeState> handle_runtime_host_parent_exit(
    const runtime_state::PersistedRuntimeState& state, std::optional<std::uint64_t> last_seen_revision,
    Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::runtime_host_loop
