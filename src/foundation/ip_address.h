// Literal IP addresses in their standard text forms (no zone, no port, no
// brackets): dotted-quad IPv4 without leading zeros, and IPv6.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pyrrox::ip {

std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string format_ipv4(std::uint32_t address);
bool is_ipv6(std::string_view text);

using Ipv6Bytes = std::array<std::uint8_t, 16>;
// An IPv6 address in its text forms (groups of up to four hexadecimal digits,
// one "::", an IPv4 tail), nothing around it: no zone, no brackets.
std::optional<Ipv6Bytes> parse_ipv6(std::string_view text);
// The RFC 5952 form: lowercase, no leading zeros, the longest run of two or
// more zero groups (the first of equal runs) as "::", and the IPv4-mapped
// form ::ffff:a.b.c.d.
std::string format_ipv6(const Ipv6Bytes& address);

// An address of either family; IPv4 in the first four bytes, the rest zero, so
// that the default order is family first, then the address as a number.
enum class Family { V4, V6 };
struct Address {
    Family family = Family::V4;
    Ipv6Bytes bytes{};

    static Address v4(std::uint32_t address);
    std::uint32_t v4_value() const;
    bool is_unspecified() const { return bytes == Ipv6Bytes{}; }
    auto operator<=>(const Address&) const = default;
};
// Dotted decimal or an IPv6 text form, nothing around it.
std::optional<Address> parse_address(std::string_view text);
std::optional<Address> parse_address_of(Family family, std::string_view text);
// Dotted decimal or the RFC 5952 form.
std::string format_address(const Address& address);
// Whether `address` lies in network/length: same family and the first `length`
// bits equal (a length past the family's width compares every bit).
bool in_prefix(const Address& address, const Address& network, unsigned length);
// The same with the network written as a literal address; false when it is none.
bool in_prefix(const Address& address, std::string_view network, unsigned length);

// Whether a host names a literal address. A bracketed IPv6 host ("[2001:db8::1]",
// as share links carry it) counts, judged without its brackets.
bool is_literal_address(std::string_view host);
// The address without the brackets a URL puts around IPv6.
std::string_view without_brackets(std::string_view host);

}  // namespace pyrrox::ip
