// The user repairs the machine's network from the client.
//
// `recover_network` runs one recovery action ("status", "repair" or "clear")
// and answers its result whole, a result that reports no success included. It
// passes no startup gate: it must work while start-up is stuck. Only the exact
// word "status" (any ASCII case, nothing around it) runs beside a diagnostics
// run; every other word enters the diagnostics operation gate first, so a
// word that reads as "status" only after trimming still waits its turn.
//
// `clear_runtime_residue` runs the "clear" action behind the startup and
// diagnostics gates, turns a result without success into its message, then
// reloads the runtime state into the shared view and shows the runtime parts
// of a runtime that is off. It emits nothing itself: the page has the answer
// and the emitter's next round.
#pragma once

#include <string>
#include <string_view>

#include "commands/shell/app_handle.h"
#include "runtime_state/runtime_view.h"
#include "services/control/elevated_recovery/network_recovery_run.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::runtime {

inline constexpr std::string_view kClearResidueRequestKey = "kernel.clear_runtime_residue.request";
inline constexpr std::string_view kClearResidueHydrateLabel = "kernel.hydrate_runtime_state";
inline constexpr std::string_view kClearResidueDoneLabel = "kernel.clear_runtime_residue.done";

// Exactly "status" in any ASCII case: no gate is entered for it.
bool is_read_only_recovery_word(std::string_view action);

// The bodies, on the blocking pool.
Result<elevated_recovery::NetworkRecoveryResult> recover_network_blocking(std::string_view action);
Result<runtime_state::RuntimeView> clear_runtime_residue_blocking(runtime_state::SharedState& shared,
                                                                  kernel_process::KernelProcessState& process);

// The view's runtime parts as a runtime that is off shows them; the node list,
// the active node, the session flag, the phase and the transition fields stay.
// The switch state is rewritten from the phase.
runtime_state::RuntimeView cleared_runtime_view(const runtime_state::RuntimeView& view);

// The asynchronous shells: the answer's JSON text or the failure text.
Result<std::string> recover_network(AppHandle& app, std::string action);
Result<std::string> clear_runtime_residue(AppHandle& app, runtime_state::SharedState& shared,
                                          kernel_process::KernelProcessState& process);

}  // namespace pyrrox::commands::runtime
