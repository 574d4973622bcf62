// Which node a runtime snapshot marks as active, and which node-connect state
// tells how the run reached the node.
#pragma once

#include <optional>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_lookups {

// A copy of the first element of the snapshot's `nodes` array that is a
// non-empty object whose string `id` equals the string `activeNodeId` byte
// for byte; none otherwise.
std::optional<json::Value> find_active_node(const json::Value& snapshot);

// An object whose `domain` is a string or, else, whose `pinnedEndpointIp` is
// one (empty strings count).
bool node_connect_state_has_target(const json::Value& state);

// Whether a runtime snapshot still tells how its node was reached: an object
// whose `nodeConnectState` is an object with, tried in this order, a
// `domain` or a `pinnedEndpointIp` text that is not empty once Unicode white
// space is trimmed, or a non-empty `resolvedIps` or `allResolvedIps` array.
// A member missing or of another type only fails its own test.
bool has_usable_node_connect_state(const json::Value& snapshot);

// A copy of the final snapshot's `nodeConnectState` when it names a target,
// else a copy of the after-connect snapshot's whatever it holds, else null.
// Unlike the node-connect DNS section, a final state without a target is
// never kept.
json::Value select_node_connect_state(const json::Value& final_runtime, const json::Value& after_runtime);
json::Value select_node_connect_state(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_lookups
