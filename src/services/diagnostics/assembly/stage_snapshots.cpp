#include "services/diagnostics/assembly/stage_snapshots.h"

#include "services/diagnostics/runtime_snapshot/runtime_snapshot.h"
#include "services/network/windows_native/native_snapshot.h"

namespace pyrrox::diagnostic_assembly {

json::Value capture_after_connect_native_snapshot() {
    return windows_native::capture_native_system_snapshot("after-connect");
}

json::Value build_final_runtime_snapshot(runtime_state::SharedState& shared, kernel_process::KernelProcessState& kernel) {
    return runtime_snapshot::build_runtime_snapshot_json(shared, kernel, "final");
}

}  // namespace pyrrox::diagnostic_assembly
