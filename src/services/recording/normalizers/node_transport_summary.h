// How the client reaches a node, for diagnostic records: transport, security
// and which optional link parameters are set, as flags and short values. The
// node's address and user id are never written; two markers say so.
#pragma once

#include "foundation/json/value.h"
#include "runtime_state/proxy_node.h"

namespace pyrrox::diagnostic_normalizers {

// A new JSON object; never fails. `status` is "ok", "invalid-url" (with the
// share-link reader's message in `error`) or "missing-url" (a node without a
// link, or one of white space only).
json::Value summarize_node_transport(const runtime_state::ProxyNode& node);

}  // namespace pyrrox::diagnostic_normalizers
