/*
 * Reads runtime snapshots to find the active node and to choose the connect state to report.
 * Members are read through the shared lookup helpers, and one that is missing or of the wrong type
 * leads on to the next choice or to an empty answer. Nodes and states are handed out as copies, so
 * they do not depend on the snapshot's lifetime.
 */
#include "services/diagnostics/lookups/node_lookups.h"

#include <string>

#include "services/diagnostics/lookups/members.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_lookups {

std::optional<json::Value> find_active_node(const json::Value& snapshot) {
    const std::string* active = string_member(snapshot, "activeNodeId");
    const json::Value* nodes = find_member(snapshot, "nodes");
    if (active == nullptr || nodes == nullptr || !nodes->is_array()) return std::nullopt;
    for (const json::Value& node : *nodes) {
        // An empty object has no id, so string_member passes it over too.
        const std::string* id = string_member(node, "id");
        // The first match ends the search, so a later node with the same id is not reached.
        if (id != nullptr && *id == *active) return node;
    }
    return std::nullopt;
}

// Not the same test as has_usable_node_connect_state: a state with only an empty `domain` has a
// target here but is not usable there, while one with only a filled `resolvedIps` is usable there
// and has no target here.
bool node_connect_state_has_target(const json::Value& state) {
    return string_member(state, "domain") != nullptr || string_member(state, "pinnedEndpointIp") != nullptr;
}

bool has_usable_node_connect_state(const json::Value& snapshot) {
    const json::Value* state = find_member(snapshot, "nodeConnectState");
    if (state == nullptr || !state->is_object()) return false;
    for (const char* key : {"domain", "pinnedEndpointIp"}) {
        const std::string* text = string_member(*state, key);
        if (text != nullptr && !text::trim(*text).empty()) return true;
    }
    for (const char* key : {"resolvedIps", "allResolvedIps"}) {
        const json::Value* list = find_member(*state, key);
        if (list != nullptr && list->is_array() && !list->empty()) return true;
    }
    return false;
}

json::Value select_node_connect_state(const json::Value& final_runtime, const json::Value& after_runtime) {
    if (const json::Value* final_state = find_member(final_runtime, "nodeConnectState");
        final_state != nullptr && node_connect_state_has_target(*final_state)) {
        return *final_state;
    }
    // Also reached when the final state holds only resolved addresses: it then gives way to the
    // after-connect state, or to null if there is none.
    const json::Value* after_state = find_member(after_runtime, "nodeConnectState");
    return after_state != nullptr ? *after_state : json::Value(nullptr);
}

json::Value select_node_connect_state(const diagnostic_model::RunnerInput& input) {
    return select_node_connect_state(input.final_runtime, input.after_runtime);
}

}  // namespace pyrrox::diagnostic_lookups
