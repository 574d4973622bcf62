// The elevated cache-clear child: started by the GUI's cache-clear worker to
// bring the network to a clean state for one stored operation. Its claim and
// receipt live in the cache-clear store, which is not built yet: the child
// checks its rights and its GUI parent, then answers that the cache clear is
// not available, writing nothing.
#pragma once

#include <cstdint>

#include "vocabulary/uuid.h"
#include "services/control/elevated_recovery/network_recovery_run.h"
#include "vocabulary/result.h"

namespace pyrrox::elevated_recovery {

inline constexpr const char* kCacheClearChildNeedsElevation = "cache_clear_child_requires_elevation";

Result<void> run_cache_clear_child(const uuid::Uuid& operation, std::uint64_t revision, const ParentIdentity& gui,
                                   const NetworkRecoveryServices& services);

}  // namespace pyrrox::elevated_recovery
