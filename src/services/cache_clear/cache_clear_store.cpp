/*
 * Both functions fail at once with the text of kCacheClearStoreNotBuilt, so a caller gets no
 * environment and no state.
 */
#include "services/cache_clear/cache_clear_store.h"

namespace pyrrox::cache_clear {

Result<CacheClearEnvironment> resolve_cache_clear_environment() { return fail(std::string(kCacheClearStoreNotBuilt)); }

Result<Store> read_cache_clear_state(const CacheClearEnvironment&) { return fail(std::string(kCacheClearStoreNotBuilt)); }

}  // namespace pyrrox::cache_clear
