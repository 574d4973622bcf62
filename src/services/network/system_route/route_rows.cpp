/*
 * Reads live routes and adapters and translates between system rows, stored images and clear
 * targets. A target can become an image through legacy_target_image, the image can be looked up
 * with find_current_route_row, and the row found can be turned back into an image for comparison.
 * Shape and identity are separate questions: has_known_managed_tun_shape judges a row's form,
 * confirm_tun_identity the adapter. The remaining functions name targets and add outcomes to a
 * RouteClearResult that the caller owns.
 */
#include "services/network/system_route/route_rows.h"

#include <algorithm>
#include <array>

#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/own_tun.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/windows_tun_recovery/native_readers.h"

namespace pyrrox::system_route {

const json::RecordSchema<RouteClearFailure>& RouteClearFailure::schema() {
    using S = RouteClearFailure;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    // Allocated once on first use and never destroyed, so the returned reference stays valid even
    // while other statics are torn down at exit.
    static const auto& s = *new json::RecordSchema<S>("RouteClearFailure", {
        field<&S::target, kind::Text>("target", R),
        field<&S::error, kind::Text>("error", R),
    });
    return s;
}

const json::RecordSchema<RouteClearResult>& RouteClearResult::schema() {
    using S = RouteClearResult;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    // All members but setAside are required, so a result without removed is refused while one
    // without setAside is still read.
    static const auto& s = *new json::RecordSchema<S>("RouteClearResult", {
        field<&S::removed, kind::U64>("removed", R),
        field<&S::already_absent, kind::U64>("alreadyAbsent", R),
        field<&S::preserved_legacy_routes, kind::U64>("preservedLegacyRoutes", R),
        field<&S::remaining, kind::TextList>("remaining", R),
        field<&S::failures, kind::List<kind::Record<RouteClearFailure>>>("failures", R),
        field<&S::duration_ms, kind::U64>("durationMs", R),
        field<&S::set_aside, kind::List<kind::Record<RouteClearFailure>>>("setAside", json::Absence::Default),
    });
    return s;
}
namespace {

using platform::net::MibIpforwardRow2;
using windows_tun_recovery::address_of;

constexpr std::uint32_t kProtoLocal = 2;
constexpr std::uint32_t kProtoNetMgmt = 3;

// An address that cannot be converted matches nothing, so such a row is passed over instead of
// failing the whole search.
bool same_address(const platform::net::SockaddrInet& live, const ip::Address& wanted) {
    auto address = address_of(live);
    return address && *address == wanted;
}

}  // namespace

// Both address texts must parse before the table is read. The destination alone selects the family
// that is queried.
Result<std::optional<MibIpforwardRow2>> find_current_route_row(const RouteRowImage& image) {
    auto destination = ip::parse_address(image.destination);
    if (!destination) return fail("invalid route destination");
    auto next_hop = ip::parse_address(image.next_hop);
    if (!next_hop) return fail("invalid route gateway");
    std::uint16_t family = destination->family == ip::Family::V4 ? platform::net::kAfInet : platform::net::kAfInet6;
    // Dropping the cached family forces a new system read even inside an open cache window; later
    // cached reads on this thread then see these newer rows.
    invalidate_route_table_cache_family(family);
    auto rows = read_ip_forward_table_cached(family);
    if (!rows) return rows.failure();
    std::optional<MibIpforwardRow2> found;
    for (const auto& row : *rows) {
        if (row.interface_index != image.interface_index || row.destination_prefix.prefix_length != image.prefix_length ||
            !same_address(row.destination_prefix.prefix, *destination) || !same_address(row.next_hop, *next_hop)) {
            continue;
        }
        // The scan goes on after the first match so that a second one is noticed. Picking either
        // could lead a caller to act on the wrong route, so two matches are a failure, not a
        // choice.
        if (found) return fail("ambiguous current route rows; configuration preserved");
        found = row;
    }
    return found;
}

// Addresses are stored as formatted text, the form find_current_route_row parses again. An address
// that cannot be read fails the call, so no image is returned with a blank destination or next
// hop.
Result<RouteRowImage> route_row_image(const MibIpforwardRow2& row) {
    auto destination = address_of(row.destination_prefix.prefix);
    if (!destination) return fail("route destination could not be observed");
    auto next_hop = address_of(row.next_hop);
    if (!next_hop) return fail("route next hop could not be observed");
    RouteRowImage image;
    image.interface_index = row.interface_index;
    image.destination = ip::format_address(*destination);
    image.prefix_length = row.destination_prefix.prefix_length;
    image.next_hop = ip::format_address(*next_hop);
    image.metric = row.metric;
    // The image keeps protocol and origin as signed 32-bit numbers, matching the I32 members of
    // its schema.
    image.protocol = static_cast<std::int32_t>(row.protocol);
    image.site_prefix_length = row.site_prefix_length;
    image.valid_lifetime = row.valid_lifetime;
    image.preferred_lifetime = row.preferred_lifetime;
    image.loopback = row.loopback;
    image.autoconfigure_address = row.autoconfigure_address;
    image.publish = row.publish;
    image.immortal = row.immortal;
    image.origin = static_cast<std::int32_t>(row.origin);
    return image;
}

// Rebuilds the row from fixed values plus what the target carries, without looking at the live
// table. Fields not assigned here keep the image's defaults, including the prefix length of the
// two TUN defaults.
Result<RouteRowImage> legacy_target_image(const RouteClearTarget& target) {
    RouteRowImage image;
    image.interface_index = target.interface_index;
    image.protocol = static_cast<std::int32_t>(kProtoNetMgmt);
    image.valid_lifetime = platform::net::kInfiniteLifetime;
    image.preferred_lifetime = platform::net::kInfiniteLifetime;
    switch (target.kind) {
        case RouteTargetKind::TunIpv4Default:
            image.destination = image.next_hop = "0.0.0.0";
            image.metric = 3;
            break;
        case RouteTargetKind::TunIpv6Default:
            image.destination = image.next_hop = "::";
            image.metric = 3;
            break;
        case RouteTargetKind::DirectIpv4:
        case RouteTargetKind::DirectIpv6:
            image.destination = target.destination;
            image.next_hop = target.next_hop;
            // A direct route covers exactly one host, hence the full address length: 32 bits for
            // IPv4 and 128 for IPv6.
            image.prefix_length = target.kind == RouteTargetKind::DirectIpv4 ? 32 : 128;
            image.metric = 1;
            break;
        // This kind stands for an address on an interface, not a forwarding row, so there is no
        // image to build and callers must handle it separately.
        case RouteTargetKind::TunIpv6Address: return fail("unicast address is not a route ownership record");
    }
    return image;
}

// Tests form only and never looks at the interface index. A static on-link default set up by other
// software also matches, so a true result does not prove ownership.
bool has_known_managed_tun_shape(const MibIpforwardRow2& row) {
    auto destination = address_of(row.destination_prefix.prefix);
    auto next_hop = address_of(row.next_hop);
    // An unspecified next hop means the route is on-link; a row that goes through a gateway is
    // rejected here whatever its prefix.
    if (!destination || !next_hop || !next_hop->is_unspecified()) return false;
    const auto length = row.destination_prefix.prefix_length;
    if (row.protocol == kProtoNetMgmt) {
        if (length == 0 && destination->is_unspecified()) return true;
        if (length == 1) {
            std::string text = ip::format_address(*destination);
            if (text == "0.0.0.0" || text == "128.0.0.0" || text == "::" || text == "8000::") return true;
        }
    } else if (row.protocol != kProtoLocal) {
        return false;
    }
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 6> kTunSubnetRows{{
        {"172.19.0.0", 30},
        {"172.19.0.1", 32},
        {"fdfe:dcba:9876::", 126},
        {"fdfe:dcba:9876::1", 128},
        {"fd7a:7079:7272::", 64},
        {"fd7a:7079:7272::1", 128},
    }};
    std::string text = ip::format_address(*destination);
    return std::any_of(kTunSubnetRows.begin(), kTunSubnetRows.end(),
                       [&](const auto& line) { return line.first == text && line.second == length; });
}

Result<std::string> confirm_tun_identity(std::uint32_t interface_index, const std::optional<std::string>& expected) {
    auto verified = list_verified_own_tun_interface_indexes();
    if (!verified) return verified.failure();
    // The binary search needs the verified indexes in ascending order; an unsorted list could make
    // a present adapter look absent.
    if (!std::binary_search(verified->begin(), verified->end(), interface_index)) {
        return fail("TUN modification identity is unconfirmed interface_index=" + std::to_string(interface_index));
    }
    auto identity = interface_guid_fingerprint(interface_index);
    if (!identity) return identity.failure();
    // Being a verified own adapter is not enough when an identity was recorded: the same index may
    // now belong to a newer adapter. Without an expected value the current fingerprint is returned
    // unchecked.
    if (expected && *expected != *identity) {
        return fail("TUN identity changed interface_index=" + std::to_string(interface_index) + "; configuration preserved");
    }
    return identity;
}

std::string route_target_label(const RouteClearTarget& target) {
    std::string index = std::to_string(target.interface_index);
    switch (target.kind) {
        case RouteTargetKind::TunIpv4Default: return "tun-ipv4-default@if" + index;
        case RouteTargetKind::TunIpv6Default: return "tun-ipv6-default@if" + index;
        case RouteTargetKind::TunIpv6Address: return "tun-ipv6-address@if" + index;
        case RouteTargetKind::DirectIpv4: return "direct-ipv4:" + target.destination + "@if" + index + "-via-" + target.next_hop;
        case RouteTargetKind::DirectIpv6: return "direct-ipv6:" + target.destination + "@if" + index + "-via-" + target.next_hop;
    }
    // Reached only by a kind value outside the enumerators, since each of the five cases returns.
    return {};
}

// Leaves remaining and failures untouched, so a target set aside does not count as unfinished
// work.
void record_route_set_aside(RouteClearResult& result, const RouteClearTarget& target, std::string reason) {
    result.set_aside.push_back({route_target_label(target), std::move(reason)});
}

// The label goes into both lists, so each failed target is also reported as remaining. It is
// copied into the first before being moved into the second.
void record_route_clear_failure(RouteClearResult& result, const RouteClearTarget& target, std::string message) {
    auto label = route_target_label(target);
    result.remaining.push_back(label);
    result.failures.push_back({std::move(label), std::move(message)});
}

}  // namespace pyrrox::system_route
