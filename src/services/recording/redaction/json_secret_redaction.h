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

// A copy of `value` in which, at every level:
// - an object member whose key is a node id key, contains "token", "secret",
//   "auth", "password", "deviceid", "device_id", "devicetoken", "serverhost",
//   "server_host", "connecthost" or "effectivehost", is "sni", or ends with
//   "url" or "uuid" (ASCII case ignored) holds "[REDACTED]", whatever it held;
// - otherwise a member "nodes" (any case) holds {"redactedNodeCount": n}, n the
//   length of an array and 0 for anything else, except that a value which is
//   already exactly {"redactedNodeCount": <unsigned>} is kept, so a second
//   pass changes nothing;
// - every string is `redact_proxy_urls` of itself; arrays keep their length.
json::Value redact_json_secrets(const json::Value& value);

}  // namespace pyrrox::diagnostic_redaction
