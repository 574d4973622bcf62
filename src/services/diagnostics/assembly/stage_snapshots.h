// The two snapshots a one-click run takes on threads of their own: the
// native system snapshot after connecting and the final runtime snapshot.
#pragma once

#include "foundation/json/value.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/kernel_process_state.h"

namespace pyrrox::diagnostic_assembly {

// The native system snapshot labelled "after-connect" (its error form included).
json::Value capture_after_connect_native_snapshot();

// The runtime snapshot labelled "final" (its error form included).
json::Value build_final_runtime_snapshot(runtime_state::SharedState& shared, kernel_process::KernelProcessState& kernel);

}  // namespace pyrrox::diagnostic_assembly
