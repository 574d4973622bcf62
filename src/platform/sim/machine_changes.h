// The machine changes pyrrox-sim makes, given as its command words
// ("reg set HKLM <key> <name> REG_SZ <data>", "set elevation-prompt decline",
// ...). pyrrox-sim runs them, and a change-before/change-after fault runs the
// words it keeps in whichever process reaches its call: one interpreter for both.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// The code of the failure a malformed change gives (nothing was changed).
inline constexpr int kMalformedChange = -1;

using MachineChange = std::function<Result<void>()>;

// Reads the words into a change without making it; malformed words fail with
// kMalformedChange.
Result<MachineChange> parse_machine_change(const std::vector<std::string>& words);
// The network's share of the changes (adapter, address, route, dns, metric,
// tcp, event, set tun-adapter-lifetime); nothing when the words are not one.
std::optional<MachineChange> network_change(const std::vector<std::string>& words);
// Reads and makes the change.
Result<void> apply_machine_change(const std::vector<std::string>& words);

}  // namespace pyrrox::platform::sim
