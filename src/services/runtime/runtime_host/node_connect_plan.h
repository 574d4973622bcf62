// The node-connect record of a DNS plan: the kernel resolves the node's host
// itself, so the client pins an address only when the node names a literal one.
#pragma once

#include <optional>
#include <string>

#include "vocabulary/result.h"
#include "runtime_state/node_connect_state.h"
#include "runtime_state/proxy_node.h"

namespace pyrrox::runtime_host {

struct NodeConnectPlan {
    const runtime_state::ProxyNode& node;
    std::optional<std::string> cleanup_completed_at;  // when the cleanup before the plan completed
    bool is_refresh = false;                          // a metadata refresh of a running connection
    bool baseline_captured_after_cleanup = false;
};

// The record for `plan`, given the record in place. A node whose endpoint does
// not parse fails with the parser's text (and the caller keeps its record).
Result<runtime_state::NodeConnectState> build_node_connect_state(const runtime_state::NodeConnectState& in_place,
                                                                 const NodeConnectPlan& plan);

}  // namespace pyrrox::runtime_host
