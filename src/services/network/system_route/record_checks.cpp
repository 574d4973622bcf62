/*
 * Checks route targets, row images and ownership records, and decides from a record and the live
 * route what revoking it means. Targets and images are both reduced to a route key, and equal keys
 * prove that a record's target, postimage and preimage speak of one route. The decision validates
 * the record first and reaches delete or restore only after each reason to keep the route has been
 * ruled out. A separate helper merges two lists of address texts.
 */
#include "services/network/system_route/record_checks.h"

#include <algorithm>

#include "platform/ip_helper.h"
#include "vocabulary/text.h"

namespace pyrrox::system_route {
namespace {


bool is_blank(std::string_view text) { return text::trim(text).empty(); }

RouteKey make_key(std::uint32_t index, const ip::Address& destination, std::uint8_t prefix_length,
                  const ip::Address& next_hop) {
    return RouteKey{index, destination, prefix_length, next_hop};
}

}  // namespace

std::optional<RouteKey> target_route_key(const RouteClearTarget& target) {
    switch (target.kind) {
        case RouteTargetKind::TunIpv4Default: {
            // The TUN default route is on-link, so its next hop is the zero address as well. A
            // default route through a gateway on the same interface has a different key and does
            // not match.
            ip::Address any{ip::Family::V4, {}};
            return make_key(target.interface_index, any, 0, any);
        }
        case RouteTargetKind::TunIpv6Default: {
            ip::Address any{ip::Family::V6, {}};
            return make_key(target.interface_index, any, 0, any);
        }
        case RouteTargetKind::TunIpv6Address: return std::nullopt;
        case RouteTargetKind::DirectIpv4:
        case RouteTargetKind::DirectIpv6: {
            auto family = target.kind == RouteTargetKind::DirectIpv4 ? ip::Family::V4 : ip::Family::V6;
            auto destination = ip::parse_address_of(family, target.destination);
            auto next_hop = ip::parse_address_of(family, target.next_hop);
            if (!destination || !next_hop) return std::nullopt;
            return make_key(target.interface_index, *destination, family == ip::Family::V4 ? 32 : 128, *next_hop);
        }
    }
    // Reached only by a kind that no case above names.
    return std::nullopt;
}

Result<RouteKey> validate_route_row_image(const RouteRowImage& image) {
    if (image.interface_index == 0) return fail("route image interface index is invalid");
    auto destination = ip::parse_address(image.destination);
    if (!destination) return fail("route image destination is invalid");
    auto next_hop = ip::parse_address(image.next_hop);
    if (!next_hop) return fail("route image next hop is invalid");
    // The image does not state its family. It is taken from the destination, and the next hop has
    // to agree.
    if (next_hop->family != destination->family) return fail("route image destination and next hop families differ");
    // A prefix length of 33 is refused for IPv4 but valid for IPv6.
    unsigned limit = destination->family == ip::Family::V4 ? 32 : 128;
    if (image.prefix_length > limit) return fail("route image prefix length is invalid for its family");
    return make_key(image.interface_index, *destination, image.prefix_length, *next_hop);
}

Result<void> validate_ownership_record(const RouteOwnershipRecord& record) {
    if (is_blank(record.interface_fingerprint)) return fail("recorded interface identity is missing");
    const auto& target = record.target;
    if (target.kind == RouteTargetKind::TunIpv6Address) {
        return fail("TUN address targets cannot carry route ownership records");
    }
    // target_route_key() gives nothing for a bad address without saying which one, so both are
    // checked here first for a precise message.
    if (target.is_direct()) {
        bool v4 = target.kind == RouteTargetKind::DirectIpv4;
        auto family = v4 ? ip::Family::V4 : ip::Family::V6;
        std::string prefix = v4 ? "direct IPv4 target " : "direct IPv6 target ";
        if (!ip::parse_address_of(family, target.destination)) return fail(prefix + "destination is invalid");
        if (!ip::parse_address_of(family, target.next_hop)) return fail(prefix + "next hop is invalid");
    }
    auto target_key = target_route_key(target);
    auto post_key = validate_route_row_image(record.postimage);
    if (!post_key) return post_key.failure();
    // A target without a key is refused here too, before the dereference.
    if (!target_key || *target_key != *post_key) return fail("route target and postimage keys differ");
    if (!record.preimage) {
        // For such a record this guarantees the preimage that decide_record_revoke() dereferences
        // to restore the route.
        if (record.kind == RouteOwnershipKind::UpdatedWithPreimage) return fail("updated route preimage is missing");
        return success();
    }
    auto pre_key = validate_route_row_image(*record.preimage);
    if (!pre_key) return pre_key.failure();
    if (*pre_key != *post_key) return fail("route preimage and postimage keys differ");
    // A finite lifetime runs down after it is captured, and writing the captured value back would
    // start it again in full. Only infinite lifetimes can be put back unchanged.
    if (record.kind == RouteOwnershipKind::UpdatedWithPreimage &&
        (record.preimage->valid_lifetime != platform::net::kInfiniteLifetime || record.preimage->preferred_lifetime != platform::net::kInfiniteLifetime)) {
        return fail("finite-lifetime route preimage cannot be restored without aging evidence");
    }
    return success();
}

// The first test that applies decides, so their order matters: the record itself, then whether
// there is anything to undo, then who owns the route, then the interface, then the route's
// content.
RevokeDecision decide_record_revoke(const RouteOwnershipRecord& record, const std::optional<RouteRowImage>& current_route,
                                    const std::optional<std::string>& current_fingerprint) {
    if (auto valid = validate_ownership_record(record); !valid) return RevokePreserve{valid.error()};
    // This comes after the validation, so a broken record is preserved with a message even when
    // its route is gone. It comes before the fingerprint tests, so a vanished route needs no
    // interface identity.
    if (record.kind == RouteOwnershipKind::BorrowedUnchanged || !current_route) return RevokeSkip{};
    if (record.kind == RouteOwnershipKind::Uncertain || record.phase == RouteRecordPhase::Prepared) {
        return RevokePreserve{"route mutation ownership is unconfirmed; current route preserved"};
    }
    // An interface index can be given to another adapter later, so a matching index does not prove
    // that the route is still on the recorded interface; the fingerprint has to confirm it.
    if (!current_fingerprint || is_blank(*current_fingerprint)) {
        return RevokePreserve{"current interface identity is unavailable; route preserved"};
    }
    if (is_blank(record.interface_fingerprint) || record.interface_fingerprint != *current_fingerprint) {
        return RevokePreserve{"interface identity changed or is unconfirmed; route preserved"};
    }
    // The images are compared, not just the keys: a route with the same key but a different
    // lifetime, for example, was changed after the record was made and is kept.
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
    // std::unique drops only neighbours that are equal, so the sort has to come first. The texts "
    // b", "a" and "b " end as "a", "b".
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace pyrrox::system_route
