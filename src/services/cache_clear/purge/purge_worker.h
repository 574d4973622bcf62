// The body of the thread "cache-purge": the rounds in background mode (the
// thread's processor and disk priority lowered, and given back afterwards),
// and a failure recorded as `lastPurge` (round 0, both flags off, the retired
// targets counted, the text with every proxy share link redacted) and
// published, even when its transaction fails. Nothing waits for it.
#pragma once

#include <string>
#include <string_view>

#include "services/cache_clear/purge/purge_context.h"
#include "services/cache_clear/store/cache_clear_store.h"

namespace pyrrox::cache_clear_purge {

inline constexpr std::string_view kBackgroundPriorityUnavailable = "background_priority_unavailable";
inline constexpr std::string_view kPurgeWorkerPanicked = "purge_worker_panicked";

// Never fails; its failures end in the store and the published progress.
void run_cache_clear_purge_worker(const PurgeContext& context, const cache_clear::CacheClearEnvironment& environment);

// The failure record; nothing at all when the store cannot be read.
void record_purge_failure(const PurgeContext& context, const cache_clear::CacheClearEnvironment& environment,
                          const std::string& failure);

}  // namespace pyrrox::cache_clear_purge
