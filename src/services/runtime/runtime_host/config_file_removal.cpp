#include "services/runtime/runtime_host/config_file_removal.h"

#include "services/recovery/kernel_launch/connection_files.h"

namespace pyrrox::runtime_host {

Result<void> remove_runtime_config_files() { return kernel_launch::remove_kernel_connection_files(); }

}  // namespace pyrrox::runtime_host
