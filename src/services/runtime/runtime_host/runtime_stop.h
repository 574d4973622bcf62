// Taking a connection down and giving the machine's network back: the kernel
// stopped, its listeners checked gone, the journaled routes, the filter policy
// and the managed system proxy cleared, each read back, the kernel's files
// removed, and the state brought to off, or to error naming what failed or
// remains. A runtime already at rest gets the same clean-up silently: no
// transitions, one write at the end.
//
// No step stops the ones after it: failures and residues are collected in
// step order and decide the outcome at the end.
#pragma once

#include <functional>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"
#include "services/runtime/runtime_host/kernel_stop.h"
#include "services/runtime/runtime_host_records/runtime_operation.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

inline constexpr std::string_view kDisconnectIncomplete = "disconnect network recovery incomplete: ";
inline constexpr std::string_view kSilentCleanupCompleted = "silent cleanup completed";

// The filter platform's residue probe (the real one by default).
using WfpResidueProbe = std::function<Result<kill_switch_cleanup::WfpPolicyPresence>()>;

struct RuntimeStopContext {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    // The kernel stop's own context; its route clearing and journal test serve
    // the route stage and the route read-back too. The clock and sleeper above
    // are handed to it.
    KernelStopContext kernel;
    // Empty: stop_kernel_process with `kernel`.
    std::function<Result<void>(kernel_process::KernelProcessState&)> stop_kernel;
    WfpResidueProbe probe_wfp;  // empty: probe_wfp_policy_residue
    runtime_host_records::OperationContext operation;
};

// A runtime at rest: off, no session, no start times, no base network or
// session baseline, neither routes nor filters recorded as applied.
bool is_runtime_at_rest(const runtime_state::PersistedRuntimeState& state);

// What a completed stop clears of the state: the session flag and its times,
// the failure, the base network and session baseline, the probe, DNS and node
// connect records, the DNS policy and protection plan, the IP strategies back
// to IPv4 without a fallback reason, the enforcement record, the core's dial
// state and the network change reason. The status and revisions stay.
void reset_runtime_after_stop(runtime_state::PersistedRuntimeState& state);

// Stops the runtime; `state` is changed in place and written through the
// revision-checked write. Success; "__runtime_intent_changed__" when the
// machine is clean but a newer intent refused a write; "snapshot-persist-off:
// <error>" when only the final write failed; else "disconnect network recovery
// incomplete: <errors>; residue_readback=route:<b> wfp:<b>
// managed_system_proxy:<b>" (followed by "; runtime state persist failed: <e>"
// when the error state could not be written). The filter texts keep the
// markers "wfp-clear:" and "wfp-readback:", which the host's final clean-up
// looks for so as not to report one filter failure twice.
Result<void> ensure_runtime_stopped(kernel_process::KernelProcessState& kernel,
                                    runtime_state::PersistedRuntimeState& state,
                                    const RuntimeStopContext& context = {});

}  // namespace pyrrox::runtime_host
