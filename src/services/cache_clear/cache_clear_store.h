// The cache-clear store as the shell's start reads it: where the store lives
// (the cache-clear environment) and the state record of
// `cache-clear-state.json`. The store itself is not built yet: both readers
// answer that it is not available, and the shell carries that answer on to
// the start-up that will consume it.
#pragma once

#include <string>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr std::string_view kCacheClearStoreNotBuilt = "cache-clear store is not available in this build";

struct CacheClearEnvironment {
    platform::Path roaming_app_data;
    platform::Path local_app_data;
    std::string user_sid;
};

// The state record of `cache-clear-state.json`; its members come with the store.
struct Store {};

Result<CacheClearEnvironment> resolve_cache_clear_environment();
Result<Store> read_cache_clear_state(const CacheClearEnvironment& environment);

}  // namespace pyrrox::cache_clear
