// Observations of the live routing table that every clearing step shares: the
// one row an image describes, a live row as an image, the row a legacy build
// wrote for a target, the route shapes the system's TUN setups make, whether an
// interface is still one of the system's own TUN adapters, and how a target is
// named in results. Nothing here changes the routing table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "platform/ip_helper.h"
#include "services/network/system_route/route_target.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

struct RouteClearFailure {
    std::string target;  // a target label, or the orphan scan's name
    std::string error;
    bool operator==(const RouteClearFailure&) const = default;
    // {"target", "error"}
    static const json::RecordSchema<RouteClearFailure>& schema();
};

// The outcome of one clearing run.
struct RouteClearResult {
    std::uint64_t removed = 0;
    std::uint64_t already_absent = 0;
    std::uint64_t preserved_legacy_routes = 0;
    std::vector<std::string> remaining;
    std::vector<RouteClearFailure> failures;
    std::uint64_t duration_ms = 0;
    // Records and targets that named what is not this system's (a route off its
    // own TUN adapters, a route of the stack, a legacy route on no physical
    // interface): left in place, out of the journal, each with its reason.
    std::vector<RouteClearFailure> set_aside;
    // "removed", "alreadyAbsent", "preservedLegacyRoutes", "remaining",
    // "failures", "durationMs", "setAside" (empty when absent), as recovery
    // results report it.
    static const json::RecordSchema<RouteClearResult>& schema();
};

// The one live row with the image's interface, prefix and next hop (metric,
// protocol, lifetimes and flags aside), read from a fresh table of its family;
// nothing when there is none; a failure when there are several.
Result<std::optional<platform::net::MibIpforwardRow2>> find_current_route_row(const RouteRowImage& image);
Result<RouteRowImage> route_row_image(const platform::net::MibIpforwardRow2& row);
// The row a legacy build wrote for the target.
Result<RouteRowImage> legacy_target_image(const RouteClearTarget& target);
// Default and split-default routes on-link (static), and the TUN subnet rows.
bool has_known_managed_tun_shape(const platform::net::MibIpforwardRow2& row);
// The interface's current fingerprint, when it is a verified own TUN adapter
// and (when given) still has the expected identity.
Result<std::string> confirm_tun_identity(std::uint32_t interface_index, const std::optional<std::string>& expected);

std::string route_target_label(const RouteClearTarget& target);
void record_route_clear_failure(RouteClearResult& result, const RouteClearTarget& target, std::string message);
// The target's label and the reason in `set_aside`; it joins no journal again.
void record_route_set_aside(RouteClearResult& result, const RouteClearTarget& target, std::string reason);

}  // namespace pyrrox::system_route
