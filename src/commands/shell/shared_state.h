// The GUI's runtime view as it starts, before any runtime state was merged:
// what the shell registers as the shared state, and what replaces a shared
// state whose holder failed while holding it.
#pragma once

#include "foundation/clock.h"
#include "runtime_state/runtime_view.h"

namespace pyrrox::commands {

// "off" everywhere, the proxy type and mode of the settings ("tun" and
// "global" when they cannot be read), the kill switch off whatever they say,
// the device id of the machine ("" when it cannot be derived), the build's
// version and live-chat address, and the two check times taken now; no nodes.
// It cannot fail.
runtime_state::RuntimeView initial_runtime_view(const Clock& clock = system_clock());

}  // namespace pyrrox::commands
