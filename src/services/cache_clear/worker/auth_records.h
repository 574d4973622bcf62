// The sign-out's two records in the cache-clear store, each one transaction
// bound to the operation: its start (`authResetPending`, the network state it
// was decided on) and its outcome (`authResult`, `authErrors`, `authCleared`).
// `authRevision` rises with each, so the session store can tell a sign-out it
// saw from a later one.
#pragma once

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

// `authResetPending` true, `authRevision` + 1 ("cache_clear_auth_revision_exhausted"
// at its maximum), `network` the given snapshot, `updatedAt` now.
Result<cache_clear::Store> mark_cache_clear_auth_reset_pending(const cache_clear::CacheClearEnvironment& environment,
                                                               const std::string& operation_id,
                                                               const cache_clear::Snapshot& network,
                                                               Clock& clock = system_clock(),
                                                               Sleeper& sleeper = real_sleeper());

// `authErrors` and `authResult` replaced, `authRevision` + 1 (exhausted as
// above), `authCleared` = `cleared` and `authResetPending` its negation,
// `updatedAt` now.
Result<cache_clear::Store> record_cache_clear_auth_result(const cache_clear::CacheClearEnvironment& environment,
                                                          const std::string& operation_id,
                                                          const cache_clear::MaintenanceAuthResult& result,
                                                          const std::vector<std::string>& auth_errors, bool cleared,
                                                          Clock& clock = system_clock(),
                                                          Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::cache_clear_worker
