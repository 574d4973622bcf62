// Whether the purge must give way to the user now: a cache clear, a one-click
// diagnostics run, a mutating command or an auxiliary window in the operation
// gate; a session that is busy (its mutex only tried, never waited for),
// broken, draining, doing I/O or moved past the round's epoch; or this
// process's own cache clear still working or not retryable.
#pragma once

#include <cstdint>

#include "services/account/session_store/session_state.h"

namespace pyrrox::cache_clear_purge {

bool user_transaction_active(session_store::SessionState& session, std::uint64_t round_epoch);

}  // namespace pyrrox::cache_clear_purge
