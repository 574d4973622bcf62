// The CIDRs the kernel's one tun inbound names, read strictly before anything
// waits on them: its addresses, the ranges its routes must cover and the
// ranges cut out of them, of both families.
#pragma once

#include <vector>

#include "foundation/json/value.h"
#include "services/network/system_route_native_tun/address_ranges.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route_native_tun {

struct TunInboundCidrs {
    std::vector<TunAddressRange> addresses;                // "address"
    std::vector<TunAddressRange> route_addresses;          // "route_address"
    std::vector<TunAddressRange> route_exclude_addresses;  // "route_exclude_address"
};

// The tun inbound as the read-back finds it (its failure text unchanged), then
// each list in order, IPv4 ranges before IPv6 ones; a missing list is empty.
// A bad list or CIDR fails with the CIDR reader's text.
Result<TunInboundCidrs> read_tun_inbound_cidrs(const json::Value& configuration);

}  // namespace pyrrox::system_route_native_tun
