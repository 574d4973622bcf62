// What the runtime commands share: turning a request into a new runtime
// intent, committing it with the sealed active-node context, showing the
// staged state at once, and picking the newest state a command can prove.
//
// The commands never touch the network. A change moves `runtime-intent.json`
// up by exactly one revision; the elevated runtime host applies it and
// publishes `runtime-snapshot.json`. The staged snapshot side (status,
// transition reason) lives only in memory and reaches the page through the
// shared view until the host publishes a real snapshot.
//
// Lock order in a commit: the recovery coordinator, the process-wide runtime
// state mutex, `.runtime-state.lock` (runtime_state_store::LockedRuntimeState).
// The shared state's mutex is held only to merge and copy, never across file
// work or a launch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/program_policy.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::runtime {

using runtime_state::PersistedRuntimeState;
using runtime_state::ProgramPolicyTarget;
using runtime_state::ProxyNode;
using runtime_state::RuntimeView;

inline constexpr std::string_view kProgramRulesContextChanged = "program_rules_context_changed";
inline constexpr std::string_view kProgramRulesRequiresTun = "program_rules_requires_tun";
inline constexpr std::string_view kContextWithoutIntent = "active node context exists without runtime intent";
inline constexpr std::string_view kContextMissing = "active node context is missing for runtime intent";
inline constexpr std::string_view kContextMismatch = "active node context does not match runtime intent";

// What a command asks of the intent: connect sets `desiredRunning`; keep
// leaves it as it is.
enum class ConnectChoice { keep, connect };

struct StageRequest {
    ConnectChoice connect = ConnectChoice::keep;
    // The staged snapshot status; with one, the session and its timestamps are cleared.
    std::optional<runtime_state::RuntimeStatus> status;
    // The transition reason, stamped with the current time.
    std::optional<std::string> reason;
    std::optional<ProgramPolicyTarget> program_target;
    // The page's revision; another value in the file fails "program_rules_context_changed".
    std::optional<std::uint64_t> expected_intent_revision;
};

// Where tests step into a staging; empty in the commands.
struct StagingHooks {
    // After the state was loaded, before anything is checked or committed.
    std::function<void()> after_load;
};

// The staged state committed: the view's active node (exactly its id), the
// loaded state, the expected revision, the view's trace operation, node, type,
// mode and kill switch; a connect sets `desiredRunning` and settles the program
// target (a given one must be a frozen policy that exists and needs "tun";
// none freezes the saved rules for "tun" and clears it for "proxy"); then the
// status and reason, the node's endpoint, the commit. The state comes back
// with the revision now on disk.
Result<PersistedRuntimeState> stage_runtime_intent(const RuntimeView& view, const StageRequest& request,
                                                   const StagingHooks& hooks = {}, Clock& clock = system_clock(),
                                                   Sleeper& sleeper = real_sleeper());

// Commits the intent side of `staged` under the three locks, the sealed
// context following its `activeNodeId` (written before the intent, put back
// when the intent cannot be written). Refuses a node that does not agree with
// the id and an intent that moved since `staged` was loaded
// ("runtime_intent_revision_stale: expected=<staged> actual=<file>"). Writes no
// intent when its eight fields already stand in the file. The revision on disk.
Result<std::uint64_t> update_runtime_state_file(const PersistedRuntimeState& staged,
                                                const std::optional<ProxyNode>& node, Clock& clock = system_clock(),
                                                Sleeper& sleeper = real_sleeper());

// Under the state's locks: the loaded intent with the eight intent-side fields
// of `state`, the next revision ("runtime intent revision overflow" at the
// largest) and the time, written; the revision written.
Result<std::uint64_t> write_next_runtime_intent(runtime_state_store::LockedRuntimeState& locked,
                                                const PersistedRuntimeState& state, Clock& clock);

// The sealed context as it was: a node written again, none removing the file.
Result<void> restore_active_node_context(const std::optional<ProxyNode>& previous);

// Merges `state` (with the sealed node, none when it cannot be read) into the
// shared view, refreshes the switch state and copies the view; then, with the
// mutex released, records the copy for manual diagnostics under `label` and
// emits it as "runtime-state-updated" (redacted; an emit failure is ignored).
// The full copy, or "failed to lock shared state".
Result<RuntimeView> publish_staged_runtime_state(startup_recovery_run::ApplicationEventSink& events,
                                                 runtime_state::SharedState& shared,
                                                 const PersistedRuntimeState& state, std::string_view label);

// The newest state the command can prove: the staged one while the file's
// intent is older, or equal and not yet applied by the host; else the
// persisted one. Recorded as "runtime.intent_stage_hydrate" while manual
// diagnostics records, then published under `label`.
Result<RuntimeView> hydrate_runtime_intent(startup_recovery_run::ApplicationEventSink& events,
                                           runtime_state::SharedState& shared, const PersistedRuntimeState& staged,
                                           std::string_view label, Clock& clock = system_clock(),
                                           Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::commands::runtime
