// registry.json's own form of a typed value, for the stores that lay out a
// fresh machine's keys before any registry call can run.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/registry.h"

namespace pyrrox::platform::sim {

// {"type": "REG_DWORD", "data": 0}, {"type": "REG_BINARY", "data": "<hex>"}, ...
nlohmann::json registry_value_entry(const RegistryValue& value);

// A typed value as the registry holds it, read without the fault table and
// without the store's lock (the machine's own look at its settings, the
// shell's folders, which leaves nothing behind). None when the key or the
// value is absent or the value is of no type the typed view reads.
std::optional<RegistryValue> stored_registry_value(RegistryHive hive, const std::string& key, const std::string& name);

}  // namespace pyrrox::platform::sim
