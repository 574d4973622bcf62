// Undoing one route ownership record: decide from a first look at the live
// table, look again just before acting and decide again, act once on the row
// just seen, and read the table back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/network/system_route/route_journal.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

// Why a journaled route is none of this system's to delete or restore,
// whatever its record says: it stands on an interface that is not one of the
// system's own TUN adapters by identity (name, virtual type, the GUID the
// kernel derives from the name), or it is a route of the network stack itself
// (protocol local). The journal lies where any program of the user can write
// it, and its fingerprints and images are readable by anyone.
inline constexpr const char* kRouteNotOnOwnTun =
    "route is not on an own TUN adapter; left in place and set aside from the journal";
inline constexpr const char* kRouteOfTheStack =
    "route of protocol local belongs to the network stack; left in place and set aside from the journal";

// The reason the live route of `postimage` is not this system's (one of the
// two above); nothing when no such row exists or it is an own TUN adapter's
// route; a failure when the adapters or the table cannot be read.
Result<std::optional<std::string>> foreign_route_reason(const RouteRowImage& postimage);

// 1 when this call's own change succeeded and was read back; 0 when nothing was
// to be done or the target state was reached although the call reported an
// error; otherwise the message of the step that stopped it.
Result<std::uint64_t> revoke_route_record(const RouteOwnershipRecord& record);

}  // namespace pyrrox::system_route
