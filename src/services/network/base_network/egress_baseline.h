// The IPv6 egress detection keyed by the physical network this service captures.
#pragma once

#include "services/network/ipv6_egress/egress_detection.h"

namespace pyrrox::base_network {

// `dependencies` with the base network capture (timed by their clock) as the
// detection's baseline: its signature keys the detection's cache.
ipv6_egress::DetectionDependencies with_base_network_capture(ipv6_egress::DetectionDependencies dependencies = {});

}  // namespace pyrrox::base_network
