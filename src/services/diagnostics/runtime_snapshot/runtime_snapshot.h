// The labelled runtime snapshot diagnostic reports carry: the GUI's runtime
// view refreshed from the persisted state, the kernel's status and the sealed
// active node, as one JSON value.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_snapshot {

struct RefreshedRuntimeView {
    runtime_state::RuntimeView view;
    bool desired_running = false;
    std::uint64_t settings_revision = 0;
};

// Loads the persisted state, reads the kernel's status and the sealed active
// node, and only then takes the shared state's mutex to store the proxy
// health, merge, apply the phase and copy the view out: no file work or port
// probe happens while the shared state is held.
Result<RefreshedRuntimeView> refresh_runtime_view(runtime_state::SharedState& shared,
                                                  kernel_process::KernelProcessState& kernel,
                                                  Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The snapshot object (keys in byte order), or {"label", "snapshotError"} when
// the view cannot be refreshed or converted. `programRouting` is added only
// when a second load finds the same intent revision. Never fails.
json::Value build_runtime_snapshot_json(runtime_state::SharedState& shared, kernel_process::KernelProcessState& kernel,
                                        const std::string& label, Clock& clock = system_clock(),
                                        Sleeper& sleeper = real_sleeper());

// The same with the label "before".
json::Value build_runtime_snapshot_json_before(runtime_state::SharedState& shared,
                                               kernel_process::KernelProcessState& kernel);

}  // namespace pyrrox::runtime_snapshot
