#include "services/recovery/kernel_launch/connection_files.h"

#include "foundation/app_paths.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/launch_files.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/state/startup_recovery/data_dir.h"

namespace pyrrox::kernel_launch {
namespace {

Result<void> remove_if_present(const platform::Path& path) {
    if (!platform::file_metadata(path)) return {};
    return platform::remove_file(path);
}

// A file of the runtime data folder, the folder asked afresh for each.
Result<void> remove_from_data_dir(std::string_view name) {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    return remove_if_present(*folder / std::string(name));
}

}  // namespace

Result<void> remove_kernel_connection_files() {
    auto config = app_paths::kernel_config_file();
    if (!config) return config.failure();
    if (auto removed = remove_if_present(*config); !removed) return removed;
    if (auto removed = kernel_process::remove_private_kernel_configs(); !removed) return removed;
    if (auto removed = remove_from_data_dir(kernel_process::kSelectedNodeFileName); !removed) return removed;
    auto client = app_paths::client_folder(app_paths::Root::Roaming);
    if (!client) return client.failure();
    return remove_if_present(client->parent_path() / std::string(app_paths::kLegacyClientFolder) /
                             std::string(kernel_process::kLegacyKernelConfigFolder) /
                             std::string(kernel_process::kLegacyKernelConfigFileName));
}

}  // namespace pyrrox::kernel_launch
