/*
 * Turns one ownership record into at most one change of the live forwarding table. The table is
 * read through look_at, which pairs the native row with its image: decisions compare images, while
 * the system call receives the row of the latest look. The foreign-route check sits between the
 * two decisions and can also be called by itself, since it changes nothing. No state survives a
 * call, so a repeated call judges the table afresh.
 */
#include "services/network/system_route/record_revoke.h"

#include <algorithm>
#include <variant>

#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/own_tun.h"
#include "services/network/system_route/record_checks.h"
#include "services/network/system_route/route_rows.h"

namespace pyrrox::system_route {
namespace {

using platform::net::MibIpforwardRow2;

// After a successful look_at both members are set or both are empty. The row is what the system
// call needs; the image is what records hold and can be compared with.
struct Look {
    std::optional<MibIpforwardRow2> row;
    std::optional<RouteRowImage> image;
};

Result<Look> look_at(const RouteRowImage& postimage) {
    auto row = find_current_route_row(postimage);
    if (!row) return row.failure();
    Look look{*row, std::nullopt};
    if (look.row) {
        auto image = route_row_image(*look.row);
        if (!image) return image.failure();
        look.image = *image;
    }
    return look;
}

bool is_tun_default(const RouteClearTarget& target) {
    return target.kind == RouteTargetKind::TunIpv4Default || target.kind == RouteTargetKind::TunIpv6Default;
}

// The live row with the image's values put back; its key and age stay.
MibIpforwardRow2 restored_row(MibIpforwardRow2 row, const RouteRowImage& image) {
    row.site_prefix_length = image.site_prefix_length;
    row.valid_lifetime = image.valid_lifetime;
    row.preferred_lifetime = image.preferred_lifetime;
    row.metric = image.metric;
    row.protocol = static_cast<std::uint32_t>(image.protocol);
    row.loopback = image.loopback;
    row.autoconfigure_address = image.autoconfigure_address;
    row.publish = image.publish;
    row.immortal = image.immortal;
    row.origin = static_cast<std::uint32_t>(image.origin);
    return row;
}

}  // namespace

Result<std::optional<std::string>> foreign_route_reason(const RouteRowImage& postimage) {
    auto own = list_verified_own_tun_interface_indexes();
    if (!own) return own.failure();
    // The binary search relies on the index list being in ascending order.
    const bool own_tun = std::binary_search(own->begin(), own->end(), postimage.interface_index);
    auto row = find_current_route_row(postimage);
    if (!row) {
        // Rows that cannot be told apart on another adapter are still not ours.
        if (!own_tun) return std::optional<std::string>(kRouteNotOnOwnTun);
        return row.failure();
    }
    // A missing row gives no reason even off an own TUN adapter, so the caller goes on and can
    // count the route as already absent.
    if (!*row) return std::optional<std::string>();
    // Tested before the adapter, so a stack route on another adapter is reported as the stack's.
    if ((*row)->protocol == platform::net::kProtoLocal) return std::optional<std::string>(kRouteOfTheStack);
    if (!own_tun) return std::optional<std::string>(kRouteNotOnOwnTun);
    return std::optional<std::string>();
}

Result<std::uint64_t> revoke_route_record(const RouteOwnershipRecord& record) {
    if (auto valid = validate_ownership_record(record); !valid) return valid.failure();
    const auto& postimage = record.postimage;

    auto first = look_at(postimage);
    if (!first) return first.failure();
    // A borrowed route was there before, so this branch leaves the table alone. A TUN default that
    // still exists is a failure, which keeps its record in the journal; any other borrowed route
    // ends with 0.
    if (record.kind == RouteOwnershipKind::BorrowedUnchanged) {
        if (first->row && is_tun_default(record.target)) {
            return fail("borrowed TUN default route remains; row and ownership receipt preserved");
        }
        if (auto valid = validate_ownership_record(record); !valid) return valid.failure();
        return std::uint64_t{0};
    }
    // Stays empty when the row is gone, as there is then no live route whose interface needs
    // proving.
    std::optional<std::string> identity;
    if (first->row) {
        auto read = interface_guid_fingerprint(postimage.interface_index);
        if (!read) return read.failure();
        identity = *read;
    }
    auto decision = decide_record_revoke(record, first->image, identity);
    if (auto* preserve = std::get_if<RevokePreserve>(&decision)) return fail(preserve->message);
    if (std::holds_alternative<RevokeSkip>(decision)) return std::uint64_t{0};
    // A record never makes this process delete or replace a route of another
    // adapter's, nor one of the stack's, whatever its fingerprints and images say.
    auto foreign = foreign_route_reason(postimage);
    if (!foreign) return foreign.failure();
    if (*foreign) return fail(**foreign);

    auto second = look_at(postimage);
    if (!second) return second.failure();
    // The row may have been replaced since the foreign-route check read it, so its protocol is
    // tested again on the row about to be changed.
    if (second->row && second->row->protocol == platform::net::kProtoLocal) return fail(kRouteOfTheStack);
    auto second_identity = interface_guid_fingerprint(postimage.interface_index);
    if (!second_identity) return second_identity.failure();
    decision = decide_record_revoke(record, second->image, *second_identity);
    if (auto* preserve = std::get_if<RevokePreserve>(&decision)) return fail(preserve->message);
    // Past this line second->row is set, which both branches below rely on when they dereference
    // it.
    if (!second->row || std::holds_alternative<RevokeSkip>(decision)) return std::uint64_t{0};

    std::uint32_t status = 0;
    const auto* restore = std::get_if<RevokeRestore>(&decision);
    if (restore) {
        auto row = restored_row(*second->row, restore->image);
        status = platform::net::set_ip_forward_entry2(&row);
    } else {
        status = platform::net::delete_ip_forward_entry2(&*second->row);
    }

    auto after = look_at(postimage);
    if (!after) return after.failure();
    // A restore needs the whole image to match, not just a row with that key; a deletion needs the
    // row to be gone.
    bool confirmed = restore ? (after->image && *after->image == restore->image) : !after->row;
    if (!confirmed) return fail("route revoke readback incomplete status=" + std::to_string(status) + "; journal retained");
    // With the row gone after a deletion, status 0 gives 1 and status 5 gives 0. Status 0 with the
    // row still present has already failed above.
    return std::uint64_t{status == 0 ? 1u : 0u};
}

}  // namespace pyrrox::system_route
