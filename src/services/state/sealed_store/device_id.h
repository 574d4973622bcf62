#pragma once

#include <string>

#include "vocabulary/result.h"

namespace pyrrox::sealed_store {

// The machine's stable device id: the name-based UUID of "windows::" and the
// machine's MachineGuid, lower-case hyphenated. Also the device id the user
// interface shows.
Result<std::string> stable_device_id();

// The text a device id is derived from, for a given MachineGuid value.
std::string device_id_for_machine_guid(const std::string& machine_guid);

}  // namespace pyrrox::sealed_store
