// Small pieces the connect, baseline and refresh flows share: elapsed
// milliseconds, the coordinator and the intent read as their operations
// tables hold them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "foundation/clock.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_connect {

// Whole milliseconds since `since` on the monotonic clock; 0 when it went back.
std::uint64_t elapsed_ms(const Clock& clock, std::chrono::steady_clock::time_point since);

// The recovery coordinator, held for as long as the pointer lives.
Result<std::unique_ptr<startup_recovery::CoordinatorGuard>> acquire_coordinator();

// The persisted intent's revision (`prepare_runtime_state_dir`: the state
// folder made when missing, the files read under the runtime state lock).
Result<std::uint64_t> read_persisted_intent_revision();

}  // namespace pyrrox::runtime_connect
