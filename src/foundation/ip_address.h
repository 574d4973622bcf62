// Literal IP addresses in their standard text forms (no zone, no port, no
// brackets): dotted-quad IPv4 without leading zeros, and IPv6.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pyrrox::ip {

std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string format_ipv4(std::uint32_t address);
bool is_ipv6(std::string_view text);

// Whether a host names a literal address. A bracketed IPv6 host ("[2001:db8::1]",
// as share links carry it) counts, judged without its brackets.
bool is_literal_address(std::string_view host);
// The address without the brackets a URL puts around IPv6.
std::string_view without_brackets(std::string_view host);

}  // namespace pyrrox::ip
