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
#include "vocabulary/result.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::host_loss {

inline constexpr std::string_view kLossStage = "runtime-host-lost";
inline constexpr std::string_view kLossRecoveryStage = "runtime-host-loss-recovery";

// "runtime-host-lost" "error" with kRuntimeHostEnded, the state the ended
// host left (status, revisions, whether a connection was wanted) as details;
// once per snapshot left.
void trace_runtime_host_loss(const runtime_state::PersistedRuntimeState& left, const Clock& clock);

// "runtime-host-loss-recovery": "ok" with the transition when everything went
// back, else "error" with `failure`; then the attempt finished "error" with
// `failure`, or kRuntimeHostEnded when nothing failed.
void trace_runtime_host_loss_recovery(std::string_view transition, const std::optional<std::string>& failure,
                                      const Clock& clock);
// Whether a failure of `step` with `error`'s system code is told for the
// first time since the last loss was recorded: a look that meets the same
// cause again (its text may name another temporary file) tells it no more.
bool first_telling_of_recovery_failure(std::string_view step, const Error& error);

// "runtime-state-look" "error" with "runtime state could not be read: <error>"
// for a look at the runtime state that could not read it (its lock or a file
// refused), once per cause (the system's code) until a read works again
// (`trace_runtime_state_readable`).
inline constexpr std::string_view kStateLookStage = "runtime-state-look";
void trace_unreadable_runtime_state(const Error& error, const Clock& clock);
void trace_runtime_state_readable();

// A launch about to start a host for a request (a settings commit) that
// meets a host which ended while it held a runtime (the state names one only
// a live host holds, the owner mutex free): the loss recorded first, in the
// ended host's last attempt, which is finished "error", before the new host's
// attempt replaces it. The machine is given back by whichever of the new
// host's start-up clean-up and this process's own takes the launch mutex
// first; a loss is recorded once either way.
void record_ended_host_before_launch(const Clock& clock = system_clock());

}  // namespace pyrrox::host_loss
