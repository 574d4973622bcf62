#include "services/system_route/record_checks.h"

#include <algorithm>

#include "vocabulary/text.h"

namespace pyrrox::system_route {
namespace {

constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

bool is_blank(std::string_view text) { return text::trim(text).empty(); }

RouteKey make_key(std::uint32_t index, const ParsedAddress& destination, std::uint8_t prefix_length,
                  const ParsedAddress& next_hop) {
    return RouteKey{index, destination.family, destination.bytes, prefix_length, next_hop.bytes};
}

}  // namespace

std::optional<ParsedAddress> parse_address(std::string_view text) {
    if (auto v4 = ip::parse_ipv4(text)) {
        ip::Ipv6Bytes bytes{};
        bytes[0] = static_cast<std::uint8_t>(*v4 >> 24);
        bytes[1] = static_cast<std::uint8_t>(*v4 >> 16);
        bytes[2] = static_cast<std::uint8_t>(*v4 >> 8);
        bytes[3] = static_cast<std::uint8_t>(*v4);
        return ParsedAddress{AddressFamily::Ipv4, bytes};
    }
    if (auto v6 = ip::parse_ipv6(text)) return ParsedAddress{AddressFamily::Ipv6, *v6};
    return std::nullopt;
}

std::optional<ParsedAddress> parse_address_of(AddressFamily family, std::string_view text) {
    auto address = parse_address(text);
    if (!address || address->family != family) return std::nullopt;
    return address;
}

std::optional<RouteKey> target_route_key(const RouteClearTarget& target) {
    switch (target.kind) {
        case RouteTargetKind::TunIpv4Default: {
            ParsedAddress any{AddressFamily::Ipv4, {}};
            return make_key(target.interface_index, any, 0, any);
        }
        case RouteTargetKind::TunIpv6Default: {
            ParsedAddress any{AddressFamily::Ipv6, {}};
            return make_key(target.interface_index, any, 0, any);
        }
        case RouteTargetKind::TunIpv6Address: return std::nullopt;
        case RouteTargetKind::DirectIpv4:
        case RouteTargetKind::DirectIpv6: {
            auto family = target.kind == RouteTargetKind::DirectIpv4 ? AddressFamily::Ipv4 : AddressFamily::Ipv6;
            auto destination = parse_address_of(family, target.destination);
            auto next_hop = parse_address_of(family, target.next_hop);
            if (!destination || !next_hop) return std::nullopt;
            return make_key(target.interface_index, *destination, family == AddressFamily::Ipv4 ? 32 : 128, *next_hop);
        }
    }
    return std::nullopt;
}

Result<RouteKey> validate_route_row_image(const RouteRowImage& image) {
    if (image.interface_index == 0) return fail("route image interface index is invalid");
    auto destination = parse_address(image.destination);
    if (!destination) return fail("route image destination is invalid");
    auto next_hop = parse_address(image.next_hop);
    if (!next_hop) return fail("route image next hop is invalid");
    if (next_hop->family != destination->family) return fail("route image destination and next hop families differ");
    unsigned limit = destination->family == AddressFamily::Ipv4 ? 32 : 128;
    if (image.prefix_length > limit) return fail("route image prefix length is invalid for its family");
    return make_key(image.interface_index, *destination, image.prefix_length, *next_hop);
}

Result<void> validate_ownership_record(const RouteOwnershipRecord& record) {
    if (is_blank(record.interface_fingerprint)) return fail("recorded interface identity is missing");
    const auto& target = record.target;
    if (target.kind == RouteTargetKind::TunIpv6Address) {
        return fail("TUN address targets cannot carry route ownership records");
    }
    if (target.is_direct()) {
        bool v4 = target.kind == RouteTargetKind::DirectIpv4;
        auto family = v4 ? AddressFamily::Ipv4 : AddressFamily::Ipv6;
        std::string prefix = v4 ? "direct IPv4 target " : "direct IPv6 target ";
        if (!parse_address_of(family, target.destination)) return fail(prefix + "destination is invalid");
        if (!parse_address_of(family, target.next_hop)) return fail(prefix + "next hop is invalid");
    }
    auto target_key = target_route_key(target);
    auto post_key = validate_route_row_image(record.postimage);
    if (!post_key) return post_key.failure();
    if (!target_key || *target_key != *post_key) return fail("route target and postimage keys differ");
    if (!record.preimage) {
        if (record.kind == RouteOwnershipKind::UpdatedWithPreimage) return fail("updated route preimage is missing");
        return success();
    }
    auto pre_key = validate_route_row_image(*record.preimage);
    if (!pre_key) return pre_key.failure();
    if (*pre_key != *post_key) return fail("route preimage and postimage keys differ");
    if (record.kind == RouteOwnershipKind::UpdatedWithPreimage &&
        (record.preimage->valid_lifetime != kInfinite || record.preimage->preferred_lifetime != kInfinite)) {
        return fail("finite-lifetime route preimage cannot be restored without aging evidence");
    }
    return success();
}

RevokeDecision decide_record_revoke(const RouteOwnershipRecord& record, const std::optional<RouteRowImage>& current_route,
                                    const std::optional<std::string>& current_fingerprint) {
    if (auto valid = validate_ownership_record(record); !valid) return RevokePreserve{valid.error()};
    if (record.kind == RouteOwnershipKind::BorrowedUnchanged || !current_route) return RevokeSkip{};
    if (record.kind == RouteOwnershipKind::Uncertain || record.phase == RouteRecordPhase::Prepared) {
        return RevokePreserve{"route mutation ownership is unconfirmed; current route preserved"};
    }
    if (!current_fingerprint || is_blank(*current_fingerprint)) {
        return RevokePreserve{"current interface identity is unavailable; route preserved"};
    }
    if (is_blank(record.interface_fingerprint) || record.interface_fingerprint != *current_fingerprint) {
        return RevokePreserve{"interface identity changed or is unconfirmed; route preserved"};
    }
    if (*current_route != record.postimage) {
        return RevokePreserve{"current route differs from the recorded postimage; route preserved"};
    }
    if (record.kind == RouteOwnershipKind::Created) return RevokeDelete{};
    return RevokeRestore{*record.preimage};
}

std::vector<std::string> collect_address_set(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::vector<std::string> out;
    for (const auto* list : {&first, &second}) {
        for (const auto& text : *list) {
            auto trimmed = text::trim(text);
            if (!trimmed.empty()) out.emplace_back(trimmed);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace pyrrox::system_route
