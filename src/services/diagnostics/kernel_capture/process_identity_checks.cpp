#include "services/diagnostics/kernel_capture/process_identity_checks.h"

#include "platform/process.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/state/startup_recovery/process_identity.h"

namespace pyrrox::diagnostic_kernel_capture {

Result<std::uint64_t> current_process_identity() {
    auto identity = startup_recovery::query_process_identity(platform::current_process_id());
    if (!identity) return identity.failure();
    return identity->creation_time;
}

Result<bool> process_matches_identity(std::uint64_t expected_creation_time, std::uint32_t pid) {
    auto identity = cache_clear::read_cache_clear_process_identity(pid);
    if (!identity) return identity.failure();
    return identity->has_value() && (*identity)->creation_time == expected_creation_time;
}

}  // namespace pyrrox::diagnostic_kernel_capture
