// The program-routing publication status a runtime state shows, for reports.
#pragma once

#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::program_routing {

// {"status":"unavailable","evidence":"no-current-hot-publication"} while no
// hot-publication.json exists. Reading a publication is not built yet: with
// one present the status says so as a limited status.
json::Value build_hot_status(const runtime_state::PersistedRuntimeState& state);

}  // namespace pyrrox::program_routing
