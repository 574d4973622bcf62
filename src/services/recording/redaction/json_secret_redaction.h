// A JSON value cleaned by key before it is recorded for diagnosis: the values
// of secret-like keys and of node identifiers are replaced whole, node lists
// become their count, and every text goes through `redact_proxy_urls`. Pure
// functions: they never fail and never change their input.
#pragma once

#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_redaction {

inline constexpr std::string_view kRedactedSecret = "[REDACTED]";

// Whether a key names a node identifier: "nodeid" or "nodeids" in any letter
// case, or a key whose words (split at every character that is not an ASCII
// letter or digit and before an uppercase letter that starts a camel-case
// word) hold "node" followed by "id" or "ids" not followed by "present".
bool is_node_id_key(std::string_view key);

// Whether a key names a node without "id", by the same words: a node id key,
// "node" followed by "before" or "after" (activeNodeBeforeSwitch), or "node"
// as the last word after one of active, selected, current, previous, prev,
// next, pending, fallback, target, last, old, new, requested (selectedNode).
bool is_node_reference_key(std::string_view key);

// Whether a key holds a node's name: "node" followed by "name" (nodeName,
// nextNodeName, last_node_name).
bool is_node_name_key(std::string_view key);

// A copy of `value` in which, at every level:
// - an object member whose key is a node reference key, contains "token", "secret",
//   "auth", "password", "deviceid", "device_id", "devicetoken", "serverhost",
//   "server_host", "connecthost" or "effectivehost", is "sni", or ends with
//   "url" or "uuid" (ASCII case ignored) holds "[REDACTED]", whatever it held;
// - otherwise a member "nodes" (any case) holds {"redactedNodeCount": n}, n the
//   length of an array and 0 for anything else, except that a value which is
//   already exactly {"redactedNodeCount": <unsigned>} is kept, so a second
//   pass changes nothing;
// - a node name key's text is `redact_node_name` of it (default mode);
// - every other string is `redact_proxy_urls` of itself; arrays keep their length.
json::Value redact_json_secrets(const json::Value& value);

}  // namespace pyrrox::diagnostic_redaction
