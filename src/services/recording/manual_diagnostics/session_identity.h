// What a recording's copies may not hold beyond its final report: the node
// the recording reached (its UUID in any form, its host and address) and the
// machine's own addresses. Each process learns them from what it records (a
// runtime view's active node, a node-connect state, a base network record or
// a network signature), keeps them in memory only, and takes them out of
// every event it writes to the copies and of both reports it renders.
#pragma once

#include <cstddef>

#include "foundation/json/value.h"
#include "runtime_state/runtime_view.h"
#include "services/recording/redaction/free_text_redaction.h"

namespace pyrrox::manual_diagnostics::store {

// What this process learned so far; it only grows, each kind of text in the
// order it was learned.
diagnostic_redaction::NodeIdentity learned_session_identity();
// How many texts of each kind a caller has taken of what was learned.
struct LearnedMark {
    std::size_t uuids = 0;
    std::size_t hosts = 0;
    std::size_t addresses = 0;
    std::size_t local_addresses = 0;
};
// The texts learned beyond `mark` (none when nothing was learned since), and
// `mark` moved past all that is learned now.
diagnostic_redaction::NodeIdentity learned_session_identity_since(LearnedMark& mark);
// Adds what `identity` holds that is not learned yet.
void learn_session_identity(const diagnostic_redaction::NodeIdentity& identity);

// What raw details name: every `nodeConnectState` object's `domain` and
// `pinnedEndpointIp`, and the machine's own addresses.
diagnostic_redaction::NodeIdentity identity_in_details(const json::Value& details);
// The active node of a runtime view: its link's UUID and host, its server host.
diagnostic_redaction::NodeIdentity active_node_identity(const runtime_state::RuntimeView& view);

// Details as a copy may hold them (default mode): every string as the
// report's value redaction gives it under its own key (an array's strings
// under the array's key: a domain, a whole address under an IP key, a node
// id, a bracketed address anywhere), then the identity's texts out of every
// string. Keys and the outline stay, so what reads a session still finds
// its members.
void redact_recorded_details(json::Value& details, const diagnostic_redaction::NodeIdentity& identity);

}  // namespace pyrrox::manual_diagnostics::store
