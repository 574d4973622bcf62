#include "services/windows_tun_recovery/tun_cleanup_batch.h"

#include <algorithm>

#include "services/windows_tun_recovery/native_readers.h"
#include "services/windows_tun_recovery/tun_identity.h"

namespace pyrrox::windows_tun_recovery {

Result<void> readonly_tun_cleanup_batch() {
    auto adapters = query_adapter_addresses(false);
    if (!adapters) return adapters.failure();
    const bool any_own = std::any_of(adapters->begin(), adapters->end(), [](const NativeAdapterRow& row) {
        return has_own_tun_prefix(row.alias) || has_own_tun_prefix(row.description);
    });
    if (any_own) return fail(std::string(kTunCleanupUnavailable));
    return {};
}

}  // namespace pyrrox::windows_tun_recovery
