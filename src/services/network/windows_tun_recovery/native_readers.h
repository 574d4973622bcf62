// The read-only readers through which the system looks at adapters, unicast
// addresses and routes. They never change the machine; their failure texts are
// fixed, since every observer of the network passes them on unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ip_address.h"
#include "platform/ip_helper.h"
#include "vocabulary/result.h"

namespace pyrrox::windows_tun_recovery {

namespace net = platform::net;

struct NativeUnicastAddress {
    std::uint32_t dad_state = 0;
    ip::Address address;
    std::optional<std::uint8_t> on_link_prefix_length;

    bool operator==(const NativeUnicastAddress&) const = default;
};

// One adapter of the adapter list with its interface row merged in.
struct NativeAdapterRow {
    std::string alias;        // the interface row's alias when not empty, else the friendly name
    std::string description;  // likewise
    std::vector<ip::Address> dns_servers;
    std::vector<ip::Address> gateways;
    std::vector<NativeUnicastAddress> unicast_addresses;
    std::optional<std::uint32_t> mtu;  // absent when the interface row is unreadable or says 0
    net::NetLuid luid = 0;
    std::uint32_t interface_index = 0;       // IPv4; 0 when IPv4 is not bound
    std::uint32_t ipv6_interface_index = 0;  // 0 when IPv6 is not bound
    std::uint32_t oper_status = 0;
    std::uint32_t interface_type = 0;
    std::uint32_t access_type = 0;  // 0 when the interface row is unreadable
    std::uint32_t connection_type = 0;

    bool operator==(const NativeAdapterRow&) const = default;
};

inline constexpr std::uint32_t kAdapterFlags = 0x96;  // skip anycast and multicast, prefixes, gateways
inline constexpr std::uint32_t kFirstAdapterBuffer = 15000;

// Every adapter in the system's order. With `include_all_interfaces`, "no
// data" is an empty list. One retry with the size a too-small buffer reports.
Result<std::vector<NativeAdapterRow>> query_adapter_addresses(bool include_all_interfaces);
// 0 for both families, 2 or 23; "no data" and "not found" are an empty list.
Result<std::vector<net::MibUnicastIpAddressRow>> read_unicast_address_table(std::uint16_t family);
// One family; every non-zero status is a failure.
Result<std::vector<net::MibIpforwardRow2>> read_ip_forward_table(std::uint16_t family);
// Up to the first NUL, or all 257 units; lone surrogates become U+FFFD.
std::string wide_field_to_string(const std::array<char16_t, net::kMaxAdapterNameLength + 1>& field);

// An IPv4 or IPv6 socket address as an address; nothing for other families.
std::optional<ip::Address> address_of(const net::SockaddrInet& address);
// The socket address of an address: port, flow information and scope 0.
net::SockaddrInet sockaddr_of(const ip::Address& address);

}  // namespace pyrrox::windows_tun_recovery
