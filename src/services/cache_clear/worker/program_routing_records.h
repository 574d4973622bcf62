// The program-routing reset's two records in the cache-clear store, each one
// transaction bound to the operation: the reset began
// (`programRoutingResetStarted`) and how it ended (`programRoutingCleared`).
#pragma once

#include <string>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

// `programRoutingResetStarted` true, `updatedAt` now.
Result<cache_clear::Store> mark_program_routing_reset_started(const cache_clear::CacheClearEnvironment& environment,
                                                              const std::string& operation_id,
                                                              Clock& clock = system_clock(),
                                                              Sleeper& sleeper = real_sleeper());

// `programRoutingCleared` = `cleared`, `updatedAt` now.
Result<cache_clear::Store> record_program_routing_reset_result(const cache_clear::CacheClearEnvironment& environment,
                                                               const std::string& operation_id, bool cleared,
                                                               Clock& clock = system_clock(),
                                                               Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::cache_clear_worker
