// The program-routing publication status as the diagnostic runtime snapshot
// shows it under "programRouting": the condensed status of the hot
// application (program_routing/hot_status.h) with this process's own
// routing observations beside it. It lives here, above the routing observer
// whose report it carries, rather than in program_routing below it.
#pragma once

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::runtime_snapshot {

// One of three objects, keys in byte order:
// {"status":"unavailable","evidence":"no-current-hot-publication"} without a
// journal of the state's intent; {"status":"limited","error":<text>} when the
// status cannot be read; else the 23 keys of the status. Never fails.
json::Value build_hot_status(const runtime_state::PersistedRuntimeState& state, Clock& clock = system_clock(),
                             Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::runtime_snapshot
