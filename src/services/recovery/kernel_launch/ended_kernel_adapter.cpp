#include "services/recovery/kernel_launch/ended_kernel_adapter.h"

#include "platform/files.h"
#include "platform/tun_driver.h"
#include "platform/win32_error.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/network/windows_tun_recovery/native_readers.h"
#include "services/network/windows_tun_recovery/tun_identity.h"

namespace pyrrox::kernel_launch {

std::optional<std::string> launched_kernel_adapter() {
    auto configuration = kernel_process::read_running_kernel_config();
    if (!configuration) return std::nullopt;
    return kernel_process::tun_interface_name_in(*configuration);
}

namespace {

// Whether an adapter of the name `alias` is there (none when not), and if so
// whether it is the kernel's own.
Result<std::optional<bool>> adapter_of_name_is_own(const std::string& alias) {
    auto adapters = windows_tun_recovery::query_adapter_addresses(true);
    if (!adapters) return adapters.failure();
    for (const auto& row : *adapters) {
        if (row.alias != alias) continue;
        // The kernel names its adapter and derives its GUID from the name: any
        // other adapter of that name is someone else's.
        auto own = windows_tun_recovery::read_tun_interface_entry(row);
        if (!own) return own.failure();
        return std::optional<bool>(*own);
    }
    return std::optional<bool>();
}

}  // namespace

Result<bool> kernel_adapter_present(const std::string& alias) {
    auto own = adapter_of_name_is_own(alias);
    if (!own) return own.failure();
    return own->value_or(false);
}

Result<void> remove_ended_kernel_adapter(const std::string& alias, const std::optional<platform::Path>& installation_dir,
                                         const CoreInventory& inventory) {
    auto kernels = inventory(installation_dir);
    if (!kernels) return kernels.failure();
    if (!kernels->empty()) {
        return fail("kernel TUN adapter still owned by a running kernel alias=" + alias + "; adapter preserved");
    }
    auto own = adapter_of_name_is_own(alias);
    if (!own) return own.failure();
    if (!*own) return success();
    if (!**own) return fail("TUN adapter is not the kernel's alias=" + alias + "; adapter preserved");
    auto deleted = platform::tun_driver::delete_adapter(alias);
    if (!deleted && !platform::is_not_found(deleted.failure())) {
        return fail("kernel TUN adapter removal failed alias=" + alias + ": " + deleted.error());
    }
    return success();
}

}  // namespace pyrrox::kernel_launch
