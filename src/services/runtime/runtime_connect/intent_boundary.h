// The runtime intent and the sealed active node come from the user's roaming
// folder, which any process of the user can write; the elevated host reads them
// as hostile input. Before a connect or a refresh acts on them, every field
// that later names something (a node, a frozen policy file, an operation) is
// held to the exact shape the GUI writes, and anything else is refused with
// "runtime intent refused: <field>: <reason>", an ordinary connect failure.
//
// The enumerations and the schema version are already exact through the
// readers; the node reaches the kernel document only as JSON values of the
// configuration builder. No field of the intent or the node names a file, a
// command-line argument or a path of the kernel document.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime_state/intent_snapshot.h"
#include "runtime_state/proxy_node.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_connect {

inline constexpr std::string_view kIntentRefusedPrefix = "runtime intent refused: ";
inline constexpr std::size_t kMaxNodeTextBytes = 256;        // activeNodeId, node id and node name
inline constexpr std::size_t kMaxOperationIdBytes = 45;      // programPolicyTarget.operationId
inline constexpr std::size_t kMaxIntentUpdatedAtBytes = 64;  // updatedAt

// Checks, in this order: `activeNodeId` (present, 1 to 256 bytes, no control
// character); `programPolicyTarget`, when present: `policyRef` exactly the
// lower-case hyphenated 36-character UUID form (it becomes the file name
// policies\<policyRef>.json, so the braced, URN or any other form never reaches
// a path), `policyHash` and `payloadHash` 64 lower-case hexadecimal digits,
// `operationId` at most 45 bytes; `updatedAt` at most 64 bytes; the node's `id`
// and `name` at most 256 bytes without control characters, its endpoint as
// `parse_node_endpoint` reads it; last, `activeNodeId` equal to the node's `id`.
// The first breach fails with "runtime intent refused: <field>: <reason>",
// <field> one of "activeNodeId", "programPolicyTarget.policyRef",
// "programPolicyTarget.policyHash", "programPolicyTarget.payloadHash",
// "programPolicyTarget.operationId", "updatedAt", "node.id", "node.name",
// "node" (the reason then the endpoint parser's own text).
Result<void> check_runtime_intent_boundary(const runtime_state::RuntimeIntentV2& intent,
                                           const runtime_state::ProxyNode& node);

}  // namespace pyrrox::runtime_connect
