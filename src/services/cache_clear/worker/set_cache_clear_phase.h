// The phase transition of a cache-clear operation: the stage begins in the
// progress (published first), then the stored operation follows in one store
// transaction bound to the operation, then the deadline is checked again.
#pragma once

#include <chrono>
#include <cstdint>

#include "services/cache_clear/progress/operation_handle.h"
#include "services/cache_clear/store/cache_clear_store.h"

namespace pyrrox::cache_clear_worker {

using cache_clear_progress::CacheClearResult;

inline constexpr std::string_view kMetadataFailed = "metadata_failed";

// Begins `phase` for `seconds` (its failure unchanged), then sets the stored
// operation's `phase` and `updatedAt` ("metadata_failed" with the store's code
// as detail, such as "cache_clear_operation_missing" or
// "cache_clear_operation_superseded"; the published phase stays the new one),
// then checks the deadline ("timeout" unchanged, though the file is already
// written). Answers the stage's deadline.
CacheClearResult<std::chrono::steady_clock::time_point> set_cache_clear_phase(
    cache_clear_progress::CacheClearOperationHandle& handle, const cache_clear::CacheClearEnvironment& environment,
    cache_clear::CacheClearPhase phase, std::uint64_t seconds);

}  // namespace pyrrox::cache_clear_worker
