// The simulated WinINet's record of what it was told: how many times each
// option was set successfully and the last per-connection option list, so tests
// can assert how many notifications a step sent. `pyrrox-sim wininet show` prints it.
#pragma once

#include <nlohmann/json.hpp>

#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// {"settingsChanged": n, "refresh": n, "perConnection": n,
//  "lastPerConnectionList": {"size": .., "connection": .., "options": [...]} or absent}
Result<nlohmann::json> wininet_record();

}  // namespace pyrrox::platform::sim
