// The kernel layout's outbounds, one summary each, without the node behind
// them: the VLESS server only as presence, port, an `addressHash` pseudonym
// and its kind, the user id only as presence; transport and TLS features only
// as presence flags (never the TLS name, path or Host header themselves).
#pragma once

#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

// "literal-ip" when the whole text, as written, is an IPv4 address in dotted
// decimal or an IPv6 address (no brackets, zone, prefix, port or blanks);
// else "domain".
std::string_view address_kind(std::string_view server);

// The 6-key summary of one element of "outbounds", whatever the element is.
json::Value summarize_outbound(const json::Value& outbound);

// One summary per element of the configuration's "outbounds" array, in order;
// empty when that is missing or not an array.
json::Value summarize_outbounds(const json::Value& config);

}  // namespace pyrrox::diagnostic_config_summary
