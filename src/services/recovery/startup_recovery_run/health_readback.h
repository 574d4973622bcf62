// Whether the kernel health snapshot a run took can be trusted as an
// observation, and, when not, the one text that says why.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.h"

namespace pyrrox::startup_recovery_run {

inline constexpr const char* kHealthReadbackLabel = "residue-health-readback";
inline constexpr const char* kHealthMissing = "health observation missing or incomplete";

// Complete: "health" is an object whose "checked" is true and whose
// "processRunning" and "portsReady" are booleans (of any value).
bool is_health_complete(const json::Value& snapshot);

// Nothing for a complete snapshot; otherwise the first text among the health
// object's "error", "tunConfigurationError", "tunAliasObservationError" and
// "coreInventoryError", or kHealthMissing when none is a text.
std::optional<std::string> health_incompleteness(const json::Value& snapshot);

}  // namespace pyrrox::startup_recovery_run
