// The simulated WinINet's record of what it was told: how many times each
// option was set successfully and the last per-connection option list, so tests
// can assert how many notifications a step sent. `pyrrox-sim wininet show` prints it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// {"settingsChanged": n, "refresh": n, "perConnection": n,
//  "lastPerConnectionList": {"size": .., "connection": .., "options": [...]} or absent}
Result<nlohmann::json> wininet_record();

// The LAN connection blob (DefaultConnectionSettings, SavedLegacySettings) in
// WinINet's layout: version, change counter and flags as little-endian words,
// the server, bypass and auto-configuration texts each after its length, then
// 28 zero bytes.
std::string connection_settings_blob(std::uint32_t version, std::uint32_t counter, std::uint32_t flags,
                                     const std::string& server, const std::string& bypass);

// The current user's Internet Settings keys of a fresh machine, as Windows
// ships them and as registry.json holds them: ProxyEnable 0, and both
// connection blobs at version 0x46 with flags 0x09 (direct, automatic
// detection) and empty texts.
nlohmann::json default_internet_settings_keys();

}  // namespace pyrrox::platform::sim
