// The rules a route ownership record must meet before anything acts on it, and
// the decision whether its route is deleted, restored, preserved or left alone.
// All pure.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/ip_address.h"
#include "services/network/system_route/route_journal.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

// A route row's identity; addresses compared as addresses, not as text.
struct RouteKey {
    std::uint32_t interface_index = 0;
    ip::Address destination;
    std::uint8_t prefix_length = 0;
    ip::Address next_hop;

    bool operator==(const RouteKey&) const = default;
};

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
