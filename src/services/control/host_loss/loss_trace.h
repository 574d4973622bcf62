// A runtime host that ended, in the runtime attempt trace: the ended host's
// last attempt (running, or finished before the end) is the one the loss
// belongs to, so the GUI adds the loss and the clean-up after it there as
// events and finishes that attempt in error, and a report written later says
// that the host died and whether the machine came back. Every failure of the
// trace is dropped, as everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::host_loss {

inline constexpr std::string_view kLossStage = "runtime-host-lost";
inline constexpr std::string_view kLossRecoveryStage = "runtime-host-loss-recovery";

// "runtime-host-lost" "error" with kRuntimeHostEnded, the state the ended
// host left (status, revisions, whether a connection was wanted) as details.
void trace_runtime_host_loss(const runtime_state::PersistedRuntimeState& left, const Clock& clock);

// "runtime-host-loss-recovery": "ok" with the transition when everything went
// back, else "error" with `failure`; then the attempt finished "error" with
// `failure`, or kRuntimeHostEnded when nothing failed.
void trace_runtime_host_loss_recovery(std::string_view transition, const std::optional<std::string>& failure,
                                      const Clock& clock);

}  // namespace pyrrox::host_loss
