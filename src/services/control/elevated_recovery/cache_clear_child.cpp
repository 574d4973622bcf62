#include "services/control/elevated_recovery/cache_clear_child.h"

#include "foundation/not_built.h"

namespace pyrrox::elevated_recovery {

Result<void> run_cache_clear_child(const uuid::Uuid&, std::uint64_t, const ParentIdentity& gui,
                                   const NetworkRecoveryServices& services) {
    auto admin = services.is_running_as_admin();
    if (!admin) return admin.failure();
    if (!*admin) return fail(kCacheClearChildNeedsElevation);
    if (auto parent = services.check_recovery_parent_identity(gui); !parent) return parent.failure();
    // The claim, the network steps and the receipt need the cache-clear store.
    return not_built("cache clear");
}

}  // namespace pyrrox::elevated_recovery
