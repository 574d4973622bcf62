// The routes a TUN inbound with auto_route installs, per family: route_address
// of that family (or the whole family) minus every route_exclude_address, as
// the fewest prefixes, a whole family as its two halves.
#pragma once

#include <vector>

#include "values.h"

namespace pyrrox::kernel {

std::vector<Prefix> tun_route_prefixes(bool ipv6, const std::vector<Prefix>& route_address,
                                       const std::vector<Prefix>& route_exclude_address);

// The next hop of a family's routes: its first TUN address plus one; a full-length
// address is its own gateway.
asio::ip::address tun_gateway(const Prefix& first_address);

}  // namespace pyrrox::kernel
