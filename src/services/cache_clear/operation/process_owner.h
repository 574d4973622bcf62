// The process that runs a cache-clear worker, as the store records it.
#pragma once

#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_operation {

inline constexpr ErrorCode kOwnerUnavailable{"cache_clear_owner_unavailable"};

// This process's id and creation time through the cache clear's identity
// reader: "cache_clear_owner_unavailable" when it reads this process as gone,
// the reader's code when it fails.
Result<cache_clear::ProcessOwner> current_process_owner();

}  // namespace pyrrox::cache_clear_operation
