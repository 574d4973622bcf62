// base-network-cache.json: the last captured physical network, for whoever
// looks at the runtime folder. The system never reads it back except to skip
// a write that would change nothing.
#pragma once

#include "platform/files.h"
#include "runtime_state/base_network.h"
#include "vocabulary/result.h"

namespace pyrrox::base_network {

// Beside sing-box-config.json in the runtime data folder.
Result<platform::Path> base_network_cache_path();

// The snapshot's pretty form, no newline after it, by a plain create-or-truncate
// write (last writer wins); nothing is written when the file already holds
// exactly these bytes.
Result<void> write_base_network_cache(const runtime_state::BaseNetworkSnapshot& snapshot);

}  // namespace pyrrox::base_network
