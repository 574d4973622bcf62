// The kernel layout's inbounds, one summary each: what listens where, and for
// a TUN inbound its name, MTU, route and DNS settings and which of the five
// local ranges it excludes from the tunnel.
#pragma once

#include <cstdint>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

// The MTU the kernel configuration builder gives the TUN inbound.
inline constexpr std::uint64_t kDefaultTunMtu = 9000;

// The 11-key summary of one element of "inbounds", whatever the element is.
json::Value summarize_inbound(const json::Value& inbound);

// One summary per element of the configuration's "inbounds" array, in order;
// empty when that is missing or not an array.
json::Value summarize_inbounds(const json::Value& config);

}  // namespace pyrrox::diagnostic_config_summary
