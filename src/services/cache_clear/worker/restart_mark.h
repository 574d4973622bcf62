// The store's record that the restart was asked for.
#pragma once

#include <string>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

// A transaction on the operation `operation_id` ("cache_clear_operation_missing",
// "cache_clear_operation_superseded"): `phase` "restartRequested",
// `restartRequestedAt` now, then `updatedAt` from a second reading of the clock.
Result<cache_clear::Store> mark_cache_clear_restart_requested(const cache_clear::CacheClearEnvironment& environment,
                                                              const std::string& operation_id,
                                                              Clock& clock = system_clock(),
                                                              Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::cache_clear_worker
