// The working life of the runtime host. After startup recovery allows
// automatic recovery of the network, the loop runs passes of about a second:
// the parent GUI checked, the runtime state reloaded, and then either the
// stop branch (the intent wants no runtime: what remains is stopped, and ten
// such passes in a row end the loop) or a run-branch pass that starts,
// reconnects, switches or recovers the runtime, or supervises it while it runs.
//
// The loop never writes the intent (only the parent-exit withdrawal does) and
// holds no lock between calls: the operations it calls take their own. A
// newer intent staged meanwhile ("__runtime_intent_changed__") never ends the
// loop and never counts as an error: the next pass works on the newer state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "services/common/network_recovery/process_mode_args.h"
#include "services/runtime/runtime_host_loop/loop_ops.h"

namespace pyrrox::runtime_host_loop {

using network_recovery::ParentIdentity;

// Success when the loop ended through its exit path with the runtime stopped
// (ten idle passes, or the parent gone and its intent withdrawn); else the
// text of what ended it. `expected_intent_revision` follows the intent
// revision of every state the loop loads.
Result<void> runtime_host_main_loop(KernelProcessState& kernel, const platform::Path& resource_dir,
                                    const std::optional<ParentIdentity>& parent,
                                    std::uint64_t& expected_intent_revision, const RuntimeHostLoopOps& ops);

// Why something of a runtime is still in place, in the order checked:
// "runtime_status_not_off", "intent_unacknowledged", "session_active",
// "started_at_present", "connection_started_at_present", "base_network_present",
// "session_baseline_present", "routes_applied", "wfp_enabled", "wfp_observed".
std::vector<std::string_view> runtime_stop_reasons(const PersistedRuntimeState& state,
                                                   const kill_switch_cleanup::WfpPolicyPresence& filters);

}  // namespace pyrrox::runtime_host_loop
