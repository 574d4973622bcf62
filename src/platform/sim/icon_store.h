// The simulated machine's icon source (icons.json): one icon per Windows path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine_changes.h"

namespace pyrrox::platform::sim {

// The words after "icon": set <Windows path> --size <1..256> --bgra <hex of
// size x size x 4 bytes> [--mask <hex of size x size bytes>]; remove
// <Windows path>. Nothing when they are not one of them or malformed.
std::optional<MachineChange> icon_change(const std::vector<std::string>& args);

}  // namespace pyrrox::platform::sim
