// The small readings of kernel log text that only the log stream reader makes:
// an outbound's outlet class, a network name, a message's error class, the
// decimal fields and the active duration of a router event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::diagnostic_kernel_capture {

// "direct", "blocked" for "block", "vpn" for the twelve proxy types, else
// "unknown"; compared exactly on the text before its first "[".
std::string_view classify_outbound_outlet(std::string_view outbound);

// "tcp", "udp" and "icmp" as they are, anything else "unknown".
std::string_view classify_network_name(std::string_view network);

// The first class whose words the message holds, ASCII letters lowered:
// "timeout", "connection-refused", "connection-reset", "name-resolution",
// "rejected", "cancelled", "tls-handshake"; else "other".
std::string_view classify_error_class(std::string_view message);

// The value of 1 to 10 ASCII digits; none for anything else.
std::optional<std::uint64_t> parse_decimal_field(std::string_view text);

// Whether an entry has exactly these bytes.
bool list_contains_text(const std::vector<std::string>& list, std::string_view text);

// A connection's age as the kernel writes it, in milliseconds: "<n>ms",
// "<m>m<s>s" (s below 60) or "<s>.<c>s" (s below 60, c hundredths below 100),
// each number 1 to 10 digits; none past seven days or in any other form.
std::optional<std::uint64_t> parse_active_duration_ms(std::string_view duration);

}  // namespace pyrrox::diagnostic_kernel_capture
