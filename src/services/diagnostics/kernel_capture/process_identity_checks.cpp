#include "services/diagnostics/kernel_capture/process_identity_checks.h"

#include "platform/process.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/diagnostics/kernel_capture/core_identity.h"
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

Result<bool> is_earlier_start_of_same_image(const startup_recovery::ProcessImageInfo& owner,
                                            const startup_recovery::ProcessImageInfo& self) {
    if (owner.creation_time >= self.creation_time) return false;
    auto owner_image = normalize_kernel_image_path(owner.image_path);
    if (!owner_image) return owner_image.failure();
    auto own_image = normalize_kernel_image_path(self.image_path);
    if (!own_image) return own_image.failure();
    return *owner_image == *own_image;
}

Result<bool> process_is_predecessor(std::uint64_t expected_creation_time, std::uint32_t pid) {
    auto owner = cache_clear::read_cache_clear_process_identity(pid);
    if (!owner) return owner.failure();
    if (!owner->has_value() || (*owner)->creation_time != expected_creation_time) return false;
    auto self = startup_recovery::query_process_identity(platform::current_process_id());
    if (!self) return self.failure();
    return is_earlier_start_of_same_image({(*owner)->image_path, (*owner)->creation_time}, *self);
}

}  // namespace pyrrox::diagnostic_kernel_capture
