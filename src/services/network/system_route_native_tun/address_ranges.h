// CIDRs of the kernel's TUN inbound as ranges of 128-bit values, so that the
// routes the kernel installed can be compared with what it was asked to cover,
// exactly, per family.
#pragma once

#include <string_view>
#include <vector>

#include "foundation/ip_address.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route_native_tun {

using U128 = unsigned __int128;

// An IPv4 address lies in the low 32 bits, read as a number in network order.
struct TunAddressRange {
    ip::Family family = ip::Family::V4;
    U128 first = 0;
    U128 last = 0;
    bool operator==(const TunAddressRange&) const = default;
};

U128 address_value(const ip::Address& address);
ip::Address address_of_value(ip::Family family, U128 value);
// The largest value of a family: 2^32 - 1 or 2^128 - 1.
U128 family_last(ip::Family family);

// "address/prefix": the address with the host bits cleared to it with them set.
Result<TunAddressRange> parse_native_tun_cidr(std::string_view text);
// Zero, one or two pieces of `range` outside `excluded`.
std::vector<TunAddressRange> subtract_address_range(const TunAddressRange& range, const TunAddressRange& excluded);
// Sorted, with overlapping and adjacent ranges merged.
std::vector<TunAddressRange> normalize_address_ranges(std::vector<TunAddressRange> ranges);

}  // namespace pyrrox::system_route_native_tun
