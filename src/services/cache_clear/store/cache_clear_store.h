// The cache-clear store as the shell's start reads it: where the store lives
// (the cache-clear environment: the two application data folders and the
// user's SID) and the state record of `cache-clear-state.json`
// (state_records.h). Reading and writing the file is not built yet: its
// reader answers that it is not available, and the shell carries that answer
// on to the start-up that will consume it.
#pragma once

#include <string>

#include "platform/files.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr std::string_view kCacheClearStoreNotBuilt = "cache-clear store is not available in this build";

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
Result<Store> read_cache_clear_state(const CacheClearEnvironment& environment);

}  // namespace pyrrox::cache_clear
