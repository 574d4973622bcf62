// Where the cache-clear store lives: the cache-clear environment (the two
// application data folders and the user's SID). The file itself is read and
// written by state_file.h under the lock of store_lock.h.
#pragma once

#include <string>

#include "platform/files.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr ErrorCode kConfigPathUnavailable{"cache_clear_config_path_unavailable"};
inline constexpr ErrorCode kLocalPathUnavailable{"cache_clear_local_path_unavailable"};

struct CacheClearEnvironment {
    platform::Path roaming_app_data;
    platform::Path local_app_data;
    std::string user_sid;
};

// The roaming folder first, then the local one, then the SID: the first that
// fails is the answer (the SID lookup with its own failure).
Result<CacheClearEnvironment> resolve_cache_clear_environment();

}  // namespace pyrrox::cache_clear
