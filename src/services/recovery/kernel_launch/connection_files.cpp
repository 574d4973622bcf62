#include "services/recovery/kernel_launch/connection_files.h"

#include "foundation/app_paths.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/launch_files.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/recovery/kernel_launch/ended_kernel_adapter.h"
#include "services/state/startup_recovery/data_dir.h"

namespace pyrrox::kernel_launch {
namespace {

void remove_if_present(const Result<platform::Path>& path, std::vector<std::string>& failures) {
    if (!path) {
        failures.push_back(path.error());
        return;
    }
    if (!platform::file_metadata(*path)) return;
    if (auto removed = platform::remove_file(*path); !removed) {
        failures.push_back(path->string() + ": " + removed.error());
    }
}

Result<platform::Path> in_data_dir(std::string_view name) {
    auto folder = startup_recovery::sing_box_data_dir();
    if (!folder) return folder.failure();
    return *folder / std::string(name);
}

Result<platform::Path> legacy_config() {
    auto client = app_paths::client_folder(app_paths::Root::Roaming);
    if (!client) return client.failure();
    return client->parent_path() / std::string(app_paths::kLegacyClientFolder) /
           std::string(kernel_process::kLegacyKernelConfigFolder) /
           std::string(kernel_process::kLegacyKernelConfigFileName);
}

// The copy names an adapter of the kernel's that is still on the machine (or
// the machine cannot tell).
bool launch_copy_still_needed() {
    auto alias = launched_kernel_adapter();
    if (!alias) return false;
    auto present = kernel_adapter_present(*alias);
    return !present || *present;
}

}  // namespace

std::vector<std::string> remove_kernel_connection_files() {
    std::vector<std::string> failures;
    remove_if_present(app_paths::kernel_config_file(), failures);
    remove_if_present(in_data_dir(kernel_process::kSelectedNodeFileName), failures);
    remove_if_present(legacy_config(), failures);
    if (!launch_copy_still_needed()) {
        if (auto removed = kernel_process::remove_private_kernel_configs(); !removed) {
            failures.push_back(removed.error());
        }
    }
    return failures;
}

}  // namespace pyrrox::kernel_launch
