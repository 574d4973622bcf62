// The DNS debug snapshot: a read-only picture of how the runtime resolves
// names and routes traffic right now, built from the persisted runtime state
// alone (intent and snapshot); neither the kernel nor the system is asked.
#pragma once

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_snapshot {

// The 24-key object (keys in byte order), or the load's error text unchanged.
Result<json::Value> build_dns_debug_snapshot(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The object, or {"error": <text>} when it cannot be built. Never fails.
json::Value build_dns_debug_snapshot_value(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::runtime_snapshot
