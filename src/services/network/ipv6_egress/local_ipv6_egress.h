// Whether the machine can, by itself, send IPv6 to the Internet outside the
// system's own TUN: an IPv6 default route on an up, dedicated, non-loopback
// adapter that is not an own TUN, through an IPv6 next hop, with a preferred
// global address on that adapter. A pure read of the live tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "foundation/ip_address.h"

namespace pyrrox::ipv6_egress {

inline constexpr const char* kNoIpv6DefaultRoute = "no_non_tun_ipv6_default_route";
inline constexpr const char* kNoGlobalIpv6Address = "no_non_tun_global_ipv6_address";

struct LocalIpv6Egress {
    bool available = false;
    std::optional<std::uint32_t> interface_index;  // the adapter's IPv4 index, even when matched by its IPv6 one
    std::optional<std::string> interface_alias;
    std::optional<std::string> local_address;
    std::optional<std::uint8_t> prefix_length;
    std::optional<std::string> next_hop;
    // "ipv6|{index}|{alias}|{address}|{prefix length}|{next hop}", on success only.
    std::optional<std::string> egress_fingerprint;
    // The two reasons above, or a table reader's failure text unchanged.
    std::optional<std::string> failure_reason;

    bool operator==(const LocalIpv6Egress&) const = default;
};

// Neither ::, ::1, ff00::/8, fe80::/10 nor fc00::/7 (so never the TUN's own
// unique-local addresses); fec0::/10 counts as global.
bool is_global_ipv6_address(const ip::Address& address);

// The first preferred global IPv6 address of the interface in the unicast
// table, with its on-link prefix length; nothing when the table cannot be read.
std::optional<std::pair<ip::Address, std::uint8_t>> find_preferred_global_ipv6_address(std::uint32_t interface_index);

// Never fails as such: every failure is in the record.
LocalIpv6Egress check_local_ipv6_egress();

}  // namespace pyrrox::ipv6_egress
