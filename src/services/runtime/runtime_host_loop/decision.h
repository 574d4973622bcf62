// The choice each run-branch pass makes: start the runtime with an attempt
// kind (and whether the light clean-up may prepare it), turn a legacy
// stabilizing state into a connected one, or supervise a steady runtime. A
// pure function of the loop's memory, the reloaded state and the kernel's
// health (and the control-plane domains the settings give now), so that the
// table can be checked row by row.
#pragma once

#include "runtime_state/persisted_state.h"
#include "runtime_state/runtime_view.h"
#include "services/runtime/runtime_host_loop/loop_state.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

namespace pyrrox::runtime_host_loop {

// The attempt kinds of a start: `Connect` is the first start, `IntentChange`
// and `NodeSwitch` the intent change without and with a node switch,
// `KernelProcessRecovery` a kernel that exited, `ListenerRecovery` confirmed
// unready listeners.
using runtime_state_store::RuntimeAttemptStart;

// `TakeIntent`: a new intent revision that asks for the very connection that
// runs; it is marked applied without a new attempt.
enum class PassAction { Start, TakeIntent, LegacyStabilizingRecovery, Steady };

struct PassDecision {
    PassAction action = PassAction::Steady;
    RuntimeAttemptStart kind = RuntimeAttemptStart::Connect;  // for Start only
    // The caller allows the light baseline preparation (a short transient
    // clean-up and a read-back) instead of a full recovery run.
    bool transient_cleanup = false;

    bool operator==(const PassDecision&) const = default;
};

// The intent wants a running runtime; the first matching row decides.
// `wanted_domains`: the control-plane domains a start would configure now;
// `wanted_node_content`: what a start would take from the sealed active node
// now; either none when unknown, and then every new revision is a start.
PassDecision decide_runtime_host_pass(const RuntimeHostLoopState& loop,
                                      const runtime_state::PersistedRuntimeState& state,
                                      const runtime_state::ProxyHealth& health, bool listener_failure_confirmed,
                                      const std::optional<std::vector<std::string>>& wanted_domains = std::nullopt,
                                      const std::optional<std::string>& wanted_node_content = std::nullopt);

}  // namespace pyrrox::runtime_host_loop
