// The simulated machine's default WinHTTP proxy (the setting `netsh winhttp`
// keeps): winhttp.json, {"accessType": n, "proxy": text or null, "bypass": text
// or null}. Absent, the machine has direct access. `pyrrox-sim winhttp set`
// changes it and `pyrrox-sim winhttp show` prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/machine_changes.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

struct WinHttpDefaultProxy {
    std::uint32_t access_type = 1;  // no proxy
    std::optional<std::string> proxy;
    std::optional<std::string> bypass;
};

Result<WinHttpDefaultProxy> winhttp_default_proxy();
Result<void> set_winhttp_default_proxy(const WinHttpDefaultProxy& setting);

// winhttp set <access type> [--proxy <text>] [--bypass <text>]: the access type
// as a number or a word (default-proxy, no-proxy, named-proxy, automatic-proxy);
// nothing when the words are not such a change.
std::optional<MachineChange> winhttp_change(const std::vector<std::string>& words);

}  // namespace pyrrox::platform::sim
