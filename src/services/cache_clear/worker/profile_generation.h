// The new, empty web-view profile a cache clear moves the client to: one
// folder per generation, named by the operation's id, in
// `cc.mirrowind.desktop-cache` of the local application data folder.
#pragma once

#include <string_view>

#include "platform/files.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kGenerationNotReserved{"cache_clear_generation_not_reserved"};
inline constexpr ErrorCode kNewProfileFailed{"cache_clear_new_profile_failed"};
inline constexpr ErrorCode kNewProfileMissing{"cache_clear_new_profile_missing"};

// Read without the store lock: the store must hold the operation `generation_id`
// and not have it active yet ("cache_clear_generation_not_reserved"). The
// generations folder is made with its missing parents, then the generation as
// one new folder: a failure, also a folder already there (left by an earlier
// attempt), is "cache_clear_new_profile_failed". Its identity must read back
// ("cache_clear_new_profile_missing"). The reader's, resolution's and identity
// reader's codes pass through. Gives the new folder.
Result<platform::Path> create_reserved_profile_generation(const cache_clear::CacheClearEnvironment& environment,
                                                          std::string_view generation_id);

}  // namespace pyrrox::cache_clear_worker
