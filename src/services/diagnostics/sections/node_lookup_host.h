// The host the node section looks up for a node entry: its `serverHost` as
// stored, else the host of its link; none for an address or no host at all.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_sections {

// 1. A string `serverHost` exactly as stored (not trimmed, also empty).
// 2. Else none without a string `url`; else, on the untrimmed link: what
//    follows the first "://", then what follows the last "@", cut before the
//    first "/", "?" or "#".
// 3. A rest that begins with "[" and holds "]" is the text between them (what
//    follows "]" dropped), so a bracketed IPv6 address with or without a port
//    is that address; any other rest is cut before its last ":" and stripped
//    of leading and trailing brackets.
// 4. None when the result is empty or an IPv4 or IPv6 address.
std::optional<std::string> derive_node_lookup_host(const json::Value& node);

}  // namespace pyrrox::diagnostic_sections
