// The simulated Windows Firewall (firewall.json): its rules by name, whether
// its service is available, and the names Remove was called with, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/machine_changes.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// The words after "firewall": add-rule <name> [--group <g>] [--direction in|out]
// [--action block|allow], set-service running|unavailable. Nothing when they
// are not one of them or malformed.
std::optional<MachineChange> firewall_change(const std::vector<std::string>& args);

// {"service": .., "rules": [{"name", "group", "direction", "action"}], "removeCalls": [names]}
Result<nlohmann::json> firewall_record();

}  // namespace pyrrox::platform::sim
