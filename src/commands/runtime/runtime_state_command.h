// `get_runtime_state`: the shared runtime view brought up to date from the
// kernel's listener health and the persisted runtime state, sent to the page
// as "runtime-state-updated" and answered, both reduced by
// `redact_runtime_view`. The page asks when it boots; diagnostics call it
// directly for the view they report. No startup gate, posture or operation
// gate: it changes nothing on disk.
//
// The shared state's mutex is held for the whole refresh, file reads and the
// emit included, so the answer, the recorded view and the emitted view are one
// state (lock order: shared state, kernel process state, runtime state locks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::runtime {

inline constexpr std::string_view kGetRuntimeStateLabel = "settings.get_runtime_state";

// When neither the view nor the persisted state names an active node: the node
// the kernel was last started with, from `sing-box-selected-node.json`
// (`nodeId`, a string not blank after trimming, kept untrimmed), else from the
// kernel configuration (`remarks`.`selectedNode`.`id`, any string). Nothing
// when neither says; a file that is there but unreadable or not JSON fails
// with the reader's or parser's text. The ids are data: never a path.
Result<std::optional<std::string>> derive_active_node_from_kernel_files();

// The reduced view, or "failed to lock shared state", the kernel state's or
// the runtime state's failure, or the derivation's.
Result<runtime_state::RuntimeView> get_runtime_state(startup_recovery_run::ApplicationEventSink& events,
                                                     runtime_state::SharedState& shared,
                                                     kernel_process::KernelProcessState& process);

}  // namespace pyrrox::commands::runtime
