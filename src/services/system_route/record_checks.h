// The rules a route ownership record must meet before anything acts on it, and
// the decision whether its route is deleted, restored, preserved or left alone.
// All pure.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/ip_address.h"
#include "services/system_route/route_journal.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

enum class AddressFamily { Ipv4, Ipv6 };

// A route row's identity; addresses compared as addresses, not as text.
struct RouteKey {
    std::uint32_t interface_index = 0;
    AddressFamily family = AddressFamily::Ipv4;
    ip::Ipv6Bytes destination{};  // an IPv4 address in the first four bytes
    std::uint8_t prefix_length = 0;
    ip::Ipv6Bytes next_hop{};

    bool operator==(const RouteKey&) const = default;
};

// An address of either family in its standard text form, nothing around it.
struct ParsedAddress {
    AddressFamily family;
    ip::Ipv6Bytes bytes;
};
std::optional<ParsedAddress> parse_address(std::string_view text);
std::optional<ParsedAddress> parse_address_of(AddressFamily family, std::string_view text);

// The key a route target stands for; nothing for a TUN address target or a
// direct target whose addresses do not parse in its family.
std::optional<RouteKey> target_route_key(const RouteClearTarget& target);

Result<RouteKey> validate_route_row_image(const RouteRowImage& image);
Result<void> validate_ownership_record(const RouteOwnershipRecord& record);

struct RevokeSkip {
    bool operator==(const RevokeSkip&) const = default;
};
struct RevokeDelete {
    bool operator==(const RevokeDelete&) const = default;
};
struct RevokeRestore {
    RouteRowImage image;
    bool operator==(const RevokeRestore&) const = default;
};
struct RevokePreserve {
    std::string message;
    bool operator==(const RevokePreserve&) const = default;
};
using RevokeDecision = std::variant<RevokeSkip, RevokeDelete, RevokeRestore, RevokePreserve>;

RevokeDecision decide_record_revoke(const RouteOwnershipRecord& record, const std::optional<RouteRowImage>& current_route,
                                    const std::optional<std::string>& current_fingerprint);

// Both lists trimmed, blank texts dropped, sorted byte-wise, each text once.
std::vector<std::string> collect_address_set(const std::vector<std::string>& first, const std::vector<std::string>& second);

}  // namespace pyrrox::system_route
