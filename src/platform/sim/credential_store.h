// The simulated Credential Manager's store (credentials.json): each user's
// credentials, every secret sealed with that user's DPAPI key, so no secret
// can be read in the machine folder. `pyrrox-sim cred list` prints this record.
#pragma once

#include <nlohmann/json.hpp>

#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// The current user's credentials without their secrets:
// [{"type", "targetName", "userName", "comment", "persist", "targetAlias",
//   "lastWritten", "blobSize"}], in the order they were first written.
Result<nlohmann::json> credential_records();

}  // namespace pyrrox::platform::sim
