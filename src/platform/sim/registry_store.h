// registry.json's own form of a typed value, for the stores that lay out a
// fresh machine's keys before any registry call can run.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/registry.h"

namespace pyrrox::platform::sim {

// {"type": "REG_DWORD", "data": 0}, {"type": "REG_BINARY", "data": "<hex>"}, ...
nlohmann::json registry_value_entry(const RegistryValue& value);

}  // namespace pyrrox::platform::sim
