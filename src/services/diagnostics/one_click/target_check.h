// The target a run may be asked to diagnose: the active node, named once in
// the catalogue, valid, with an endpoint that parses. A run never selects or
// switches a node; a failed check ends it with the preflight report.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "runtime_state/proxy_node.h"

namespace pyrrox::one_click {

struct TargetCheckFailure {
    std::string message;  // for the user
    json::Value details;  // an object
    std::string_view code;
};

// The catalogue's copy of the active node; without one, the sealed context
// when its id is the active id byte for byte (a load failure counts as none).
using ActiveContextLoader = std::function<std::optional<runtime_state::ProxyNode>()>;
std::optional<runtime_state::ProxyNode> select_active_node_context(
    std::optional<runtime_state::ProxyNode> catalogue_copy, const std::optional<std::string>& active_node_id,
    const ActiveContextLoader& load_context);
// The sealed store's context, its failure dropped.
ActiveContextLoader sealed_active_node_context();

// The first failure, in order: an empty name after trimming, no node of that
// name, several, an invalid node, an endpoint that does not parse, a node
// that is not the active one. Names are compared by bytes, never parsed.
std::optional<TargetCheckFailure> validate_diagnostic_target(const std::vector<runtime_state::ProxyNode>& catalogue,
                                                             const std::optional<std::string>& active_node_id,
                                                             std::string_view target_node_name);

}  // namespace pyrrox::one_click
