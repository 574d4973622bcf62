/*
 * Reads this process through the same identity reader that later judges whether a recorded owner
 * is alive, so that both creation times come from one source and can be compared for equality.
 */
#include "services/cache_clear/operation/process_owner.h"

#include "platform/process.h"
#include "services/cache_clear/store/identity_readers.h"

namespace pyrrox::cache_clear_operation {

Result<cache_clear::ProcessOwner> current_process_owner() {
    const std::uint32_t pid = platform::current_process_id();
    auto birth = cache_clear::read_cache_clear_process_identity(pid);
    if (!birth) return birth.failure();
    if (!*birth) return fail_code(kOwnerUnavailable);
    cache_clear::ProcessOwner owner;
    owner.pid = pid;
    owner.creation_time = (*birth)->creation_time;
    return owner;
}

}  // namespace pyrrox::cache_clear_operation
