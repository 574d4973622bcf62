// The security Windows gives the machine's own folders when it is set up:
// the system drive's root, its Windows, Program Files and ProgramData
// folders, and the profile of another account of the machine. Recorded when
// the simulated machine is made, so these folders read back as Windows'
// default access lists and what a user may create there is what Windows
// lets them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// The other account's name (its profile is Users\<name>).
inline constexpr const char* kOtherAccountName = "other";

// Creates those folders below the machine root `root` and gives the content
// of the file-security store that records their security. `user_sid` is the
// machine's user's SID; the other account's is the next one of its domain.
Result<nlohmann::json> make_default_secured_folders(const Path& root, const std::string& user_sid);

}  // namespace pyrrox::platform::sim
