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

// Whether the calling thread has joined a COM apartment (co_initialize_ex
// succeeded more often than co_uninitialize undid it).
bool com_apartment_joined();

// {"service": .., "rules": [{"name", "group", "direction", "action"}], "removeCalls": [names]}
Result<nlohmann::json> firewall_record();

}  // namespace pyrrox::platform::sim
