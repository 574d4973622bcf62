// Undoing one route ownership record: decide from a first look at the live
// table, look again just before acting and decide again, act once on the row
// just seen, and read the table back.
#pragma once

#include <cstdint>

#include "services/network/system_route/route_journal.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

// 1 when this call's own change succeeded and was read back; 0 when nothing was
// to be done or the target state was reached although the call reported an
// error; otherwise the message of the step that stopped it.
Result<std::uint64_t> revoke_route_record(const RouteOwnershipRecord& record);

}  // namespace pyrrox::system_route
