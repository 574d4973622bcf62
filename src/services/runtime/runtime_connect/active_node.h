// The node a connect or a refresh works with: the one the GUI sealed into the
// active-node context when it staged the intent, taken only while the intent
// on disk is still the one being applied and names that node.
#pragma once

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/proxy_node.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_connect {

inline constexpr std::string_view kActiveNodeIdMissing = "active node id missing from runtime intent";
inline constexpr std::string_view kSealedActiveNodeMissing = "sealed active node context is missing";
inline constexpr std::string_view kSealedActiveNodeMismatch = "sealed active node does not match runtime intent";

// Under the process's runtime state mutex and .runtime-state.lock (both
// released on every path, the lock file first): the state files read and
// checked, the intent on disk still at `state`'s intent revision, `state`'s
// `activeNodeId` present, the sealed node present and of that id byte for
// byte, and then the intent boundary (`check_runtime_intent_boundary`: the
// state's intent fields with the intent file's `updatedAt`, and the sealed
// node) passed. Failures: the store's texts (paths, "create runtime state
// directory failed (..): ..", the lock, the files), "__runtime_intent_changed__"
// when the intent moved on (every "runtime_intent_revision_stale" text becomes
// it: a cancellation, not an error), "active node id missing from runtime
// intent", the sealed store's read failure unchanged, "sealed active node
// context is missing", "sealed active node does not match runtime intent",
// "runtime intent refused: <field>: <reason>".
Result<runtime_state::ProxyNode> verify_active_node(const runtime_state::PersistedRuntimeState& state,
                                                   Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::runtime_connect
