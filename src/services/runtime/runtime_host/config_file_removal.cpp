#include "services/runtime/runtime_host/config_file_removal.h"

#include "services/recovery/kernel_launch/connection_files.h"
#include "services/network/system_route/recovery_journal.h"

namespace pyrrox::runtime_host {

Result<void> remove_runtime_config_files() {
    const auto failures = kernel_launch::remove_kernel_connection_files();
    if (failures.empty()) return success();
    return fail(system_route::joined_messages(failures));
}

}  // namespace pyrrox::runtime_host
