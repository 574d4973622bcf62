// The simulated DPAPI's per-user keys, kept in the machine's dpapi/ folder
// (one random 256-bit key per user SID, made on first use). A blob sealed under
// another user's key, or on another machine, does not open.
#pragma once

#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

Result<std::string> user_key(const std::string& sid);
// Seals as `sid` would: for tests and pyrrox-sim, which stand in for other users.
Result<std::string> protect_as_user(const std::string& sid, std::string_view plaintext, std::string_view description);
// Opens a blob as `sid` would; the simulated Credential Manager keeps each
// user's secrets sealed this way.
Result<std::string> unprotect_as_user(const std::string& sid, std::string_view blob);

}  // namespace pyrrox::platform::sim
