/*
 * Finds, judges and removes the TUN adapter that an ended kernel left, and keeps a list of those
 * that could not be removed yet. The questions about an adapter go through adapter_of_name, which
 * looks the name up afresh and tells the kernel's own adapter from a foreign one of the same name.
 * The removal asks the process inventory first and the adapter list second. The kept list is a
 * small text file that is checked by the same name rule when written and when read.
 */
#include "services/recovery/kernel_launch/ended_kernel_adapter.h"

#include <algorithm>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/record_file.h"
#include "platform/files.h"
#include "platform/tun_driver.h"
#include "platform/win32_error.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/kernel/kernel_process/launch_tun_name.h"
#include "services/network/windows_tun_recovery/native_readers.h"
#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"
#include "services/network/windows_tun_recovery/tun_identity.h"

namespace pyrrox::kernel_launch {

std::optional<std::string> launched_kernel_adapter() {
    auto configuration = kernel_process::read_running_kernel_config();
    if (!configuration) return std::nullopt;
    return kernel_process::tun_interface_name_in(*configuration);
}

namespace {

// The adapter of the name `alias` when the machine has one, with whether it
// is the kernel's own.
struct NamedAdapter {
    windows_tun_recovery::NativeAdapterRow row;
    bool own = false;
};

// Keeps three answers apart: a failed read, no adapter of that name (an empty optional), and the
// first row whose alias matches exactly.
Result<std::optional<NamedAdapter>> adapter_of_name(const std::string& alias) {
    auto adapters = windows_tun_recovery::query_adapter_addresses(true);
    if (!adapters) return adapters.failure();
    for (auto& row : *adapters) {
        if (row.alias != alias) continue;
        // The kernel names its adapter and derives its GUID from the name: any
        // other adapter of that name is someone else's.
        auto own = windows_tun_recovery::read_tun_interface_entry(row);
        if (!own) return own.failure();
        return std::optional<NamedAdapter>(NamedAdapter{std::move(row), *own});
    }
    return std::optional<NamedAdapter>();
}

// Whether an adapter of the name `alias` is there (none when not), and if so
// whether it is the kernel's own.
Result<std::optional<bool>> adapter_of_name_is_own(const std::string& alias) {
    auto named = adapter_of_name(alias);
    if (!named) return named.failure();
    // "Not there" stays distinct from "there but foreign", since remove_ended_kernel_adapter
    // treats the first as done and the second as a failure.
    if (!*named) return std::optional<bool>();
    return std::optional<bool>((*named)->own);
}

}  // namespace

Result<bool> kernel_adapter_present(const std::string& alias) {
    auto own = adapter_of_name_is_own(alias);
    if (!own) return own.failure();
    // Here a missing adapter and a foreign one both come out as false.
    return own->value_or(false);
}

Result<void> remove_ended_kernel_adapter(const std::string& alias, const std::optional<platform::Path>& installation_dir,
                                         const CoreInventory& inventory) {
    auto kernels = inventory(installation_dir);
    if (!kernels) return kernels.failure();
    // Checked before the adapter is looked at: a running kernel may be using it, and deleting it
    // would cut that kernel's connection.
    if (!kernels->empty()) {
        return fail("kernel TUN adapter still owned by a running kernel alias=" + alias + "; adapter preserved");
    }
    auto own = adapter_of_name_is_own(alias);
    if (!own) return own.failure();
    if (!*own) return success();
    if (!**own) return fail("TUN adapter is not the kernel's alias=" + alias + "; adapter preserved");
    auto deleted = platform::tun_driver::delete_adapter(alias);
    // The adapter can vanish between the look above and this call; a "not found" from the driver
    // is then the wanted result.
    if (!deleted && !platform::is_not_found(deleted.failure())) {
        return fail("kernel TUN adapter removal failed alias=" + alias + ": " + deleted.error());
    }
    return success();
}

Result<bool> kernel_adapter_carries_nothing(const std::string& alias) {
    auto named = adapter_of_name(alias);
    if (!named) return named.failure();
    if (!*named || !(*named)->own) return false;
    const auto observation = windows_tun_recovery::observe_cleanup_candidate((*named)->row);
    // An observation that failed is passed on as a failure, so that the caller does not take it
    // for an adapter that still carries something.
    if (observation.recovery_observation_error) return fail(*observation.recovery_observation_error);
    if (observation.identity_observation_error) return fail(*observation.identity_observation_error);
    // Only a definite true counts as carrying nothing.
    return observation.recovery_inert == true;
}

namespace {

constexpr std::size_t kKeptAdaptersMax = 32;
constexpr std::size_t kKeptAdapterNameMax = 128;
// A full list fits: 32 names of 128 bytes, each with its line break, come to 4128 bytes.
constexpr std::uint64_t kKeptAdaptersFileMax = 8 * 1024;

// Demands the kernel's own prefix and printable ASCII only. A line break is thus refused, which
// keeps one name to one line in the file; a carriage return at a line's end makes that name be
// dropped too.
bool is_keepable_name(std::string_view name) {
    if (!name.starts_with(kernel_process::kDefaultTunName) || name.size() > kKeptAdapterNameMax) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

// A missing folder, a missing file and a failed read all give an empty list; the caller cannot
// tell them apart.
std::vector<std::string> kept_kernel_adapters() {
    std::vector<std::string> kept;
    auto folder = app_paths::private_kernel_folder();
    if (!folder) return kept;
    auto text = record_file::read_file_capped(*folder / std::string(kKeptAdaptersFile), kKeptAdaptersFileMax);
    if (!text || !*text) return kept;
    std::string_view rest = **text;
    while (!rest.empty() && kept.size() < kKeptAdaptersMax) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The last line may lack its line break. The case needs its own branch: npos + 1 wraps to
        // 0, so `rest` would never shrink and the loop could run forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A name listed twice is kept once, at its first place. Dropped lines do not count towards
        // the 32.
        if (is_keepable_name(line) && std::find(kept.begin(), kept.end(), line) == kept.end()) kept.emplace_back(line);
    }
    return kept;
}

// Replaces the whole list and adds nothing to the old one, so the caller has to pass every name
// that is still to be tried.
Result<void> keep_kernel_adapters(const std::vector<std::string>& aliases) {
    if (aliases.empty()) {
        auto folder = app_paths::private_kernel_folder();
        if (!folder) return folder.failure();
        const platform::Path path = *folder / std::string(kKeptAdaptersFile);
        if (!platform::file_metadata(path)) return success();
        auto removed = platform::remove_file(path);
        // A file that went away after the look above is as good as removed.
        if (!removed && !platform::is_not_found(removed.failure())) return removed.failure();
        return success();
    }
    auto folder = kernel_process::prepare_private_kernel_folder();
    if (!folder) return folder.failure();
    std::string text;
    for (const auto& alias : aliases) {
        // A name that fails the rule is left out without an error, as the reader would drop it
        // anyway.
        if (is_keepable_name(alias)) text += alias + "\n";
    }
    return write_file_atomically(*folder / std::string(kKeptAdaptersFile), text);
}

}  // namespace pyrrox::kernel_launch
