// Parsers for the text values a kernel document carries: addresses, prefixes,
// port ranges, durations and UUIDs. Each gives the value or the reason it is
// refused, in the words sing-box uses.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

#include "vocabulary/result.h"

namespace pyrrox::kernel {

struct Prefix {
    asio::ip::address address;
    int length = 0;

    bool contains(const asio::ip::address& candidate) const;
    std::string text() const;
};

struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 65535;
    bool contains(std::uint16_t port) const { return port >= first && port <= last; }
};

using Uuid = std::array<std::uint8_t, 16>;

Result<asio::ip::address> parse_address(std::string_view text);
// "a.b.c.d/n" or an IPv6 prefix; the address bits past the length are kept as written.
Result<Prefix> parse_prefix(std::string_view text);
// A rule's ip_cidr entry: a prefix or a bare address (a full-length prefix).
Result<Prefix> parse_prefix_or_address(std::string_view text);
// "a:b", ":b" or "a:".
Result<PortRange> parse_port_range(std::string_view text);
// Go durations ("1s", "1h30m", "250ms") plus days ("1d").
Result<std::chrono::nanoseconds> parse_duration(std::string_view text);
Result<Uuid> parse_uuid(std::string_view text);

// Not public: private, loopback, link-local, unique-local, unspecified (and the
// other special-purpose blocks a router never sends out).
bool is_private_address(const asio::ip::address& address);
bool is_loopback_address(const asio::ip::address& address);

}  // namespace pyrrox::kernel
