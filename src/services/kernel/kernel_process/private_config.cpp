/*
 * Keeps the files of one kernel launch in the private folder: the configuration copy, the output
 * and the launch record. Writing a configuration first clears the earlier files, then creates a
 * copy under a random name and returns the path, size and hash that the verification later
 * compares. The folder itself is the shared state, since nothing is held in memory: the reader of
 * the running configuration trusts it only while it holds exactly one copy. Functions that write
 * prepare the folder first, while those that look up or remove files only ask for its path.
 */
#include "services/kernel/kernel_process/private_config.h"

#include <algorithm>

#include "foundation/app_paths.h"
#include "foundation/json/text_reader.h"
#include "foundation/private_folder.h"
#include "foundation/sha256.h"
#include "platform/random.h"
#include "services/kernel/kernel_process/kernel_config_files.h"

namespace pyrrox::kernel_process {
namespace {

using platform::Path;

constexpr std::string_view kCopyPrefix = "sing-box-config-";
constexpr std::string_view kCopySuffix = ".json";

// Matches the whole name, because the removal deletes whatever passes here. The length must be 16
// + 32 + 5 = 53 characters, which also makes the substr below safe; upper-case hex digits are
// refused.
bool is_copy_name(std::string_view name) {
    if (name.size() != kCopyPrefix.size() + 32 + kCopySuffix.size()) return false;
    if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) return false;
    const std::string_view digits = name.substr(kCopyPrefix.size(), 32);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The copies in the folder; nothing when the folder does not exist.
Result<std::vector<Path>> list_copies(const Path& folder) {
    auto entries = platform::list_directory(folder);
    if (!entries) {
        // A folder that was never made counts as empty, so a clean-up before the first launch
        // succeeds.
        if (platform::is_not_found(entries.failure())) return std::vector<Path>{};
        return entries.failure();
    }
    std::vector<Path> copies;
    for (const auto& entry : *entries) {
        if (!is_copy_name(entry.path.filename().string())) continue;
        // A folder, a link or an entry without metadata is passed by even under a matching name,
        // so it is neither deleted nor read as a configuration.
        if (!entry.metadata || !entry.metadata->is_regular || entry.metadata->is_symlink) continue;
        copies.push_back(entry.path);
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

}  // namespace

Result<Path> prepare_private_kernel_folder() { return private_folder::prepare_private_folder(); }

Result<PrivateKernelConfig> write_private_kernel_config(std::string_view bytes) {
    auto folder = prepare_private_kernel_folder();
    if (!folder) return folder.failure();
    // Must come before the new copy is created, or it would delete that one too. It also removes
    // the launch record, so write_kernel_launch_record has to be called after this function.
    if (auto removed = remove_private_kernel_configs(); !removed) return removed.failure();
    auto suffix = platform::random_hex(16);
    if (!suffix) return suffix.failure();
    PrivateKernelConfig copy;
    copy.path = *folder / (std::string(kCopyPrefix) + *suffix + std::string(kCopySuffix));
    copy.sha256 = sha256_hex(bytes);
    copy.size = bytes.size();
    auto file = platform::create_new_file(copy.path);
    if (!file) return file.failure();
    // Each step runs only if the one before succeeded, so `written` keeps the first failure.
    Result<void> written = platform::write_all(*file, bytes);
    if (written) written = platform::flush_to_disk(*file);
    if (written) written = file->close();
    // A partly written copy must not stay behind: read_running_kernel_config would find it as the
    // only copy and take it for the running kernel's.
    if (!written) {
        (void)platform::remove_file(copy.path);
        return written.failure();
    }
    return copy;
}

Result<platform::Path> private_kernel_output_path() {
    auto folder = prepare_private_kernel_folder();
    if (!folder) return folder.failure();
    return *folder / std::string(kKernelOutputName);
}

Result<void> write_kernel_launch_record(std::uint32_t pid, std::uint64_t creation_time) {
    auto folder = prepare_private_kernel_folder();
    if (!folder) return folder.failure();
    const Path path = *folder / std::string(kKernelLaunchRecordName);
    (void)platform::remove_file(path);
    // Creates the file rather than opening an existing one, which is why the old record is removed
    // above; if that removal failed and the name is still taken, the failure shows here.
    auto file = platform::create_new_file(path);
    if (!file) return file.failure();
    Result<void> written = platform::write_all(*file, std::to_string(pid) + " " + std::to_string(creation_time) + "\n");
    if (written) written = file->close();
    return written;
}

bool kernel_launch_record_names(std::uint32_t pid, std::uint64_t creation_time) {
    auto folder = app_paths::private_kernel_folder();
    if (!folder) return false;
    auto file = platform::open_regular_file_for_reading(*folder / std::string(kKernelLaunchRecordName));
    if (!file) return false;
    // A full record is at most 10 + 1 + 20 + 1 = 32 characters, so 64 bytes hold it whole and
    // still show any text added after it. The comparison is exact, down to the line end.
    auto text = platform::read_up_to(*file, 64);
    return text && *text == std::to_string(pid) + " " + std::to_string(creation_time) + "\n";
}

Result<void> verify_private_kernel_config(const PrivateKernelConfig& copy) {
    auto file = platform::open_for_reading(copy.path);
    if (!file) return file.failure();
    // One byte more than expected is asked for, so a file that has grown reads as size + 1 and
    // fails the size test instead of matching on its first part.
    auto bytes = platform::read_up_to(*file, copy.size + 1);
    if (!bytes) return bytes.failure();
    if (bytes->size() != copy.size || sha256_hex(*bytes) != copy.sha256) return fail(std::string(kKernelConfigChanged));
    return success();
}

Result<void> remove_private_kernel_configs() {
    auto folder = app_paths::private_kernel_folder();
    if (!folder) return folder.failure();
    auto copies = list_copies(*folder);
    if (!copies) return copies.failure();
    for (const Path& copy : *copies) {
        auto removed = platform::remove_file(copy);
        // A copy that vanished since the listing is already what was wanted; any other failure
        // ends the removal with the remaining copies untouched.
        if (!removed && !platform::is_not_found(removed.failure())) {
            return fail("remove kernel configuration copy failed (" + copy.string() + "): " + removed.error(),
                        removed.failure().os_code);
        }
    }
    // The output holds no secret and the next launch truncates it: a file a
    // kernel still holds open stays without failing the stop.
    (void)platform::remove_file(*folder / std::string(kKernelOutputName));
    (void)platform::remove_file(*folder / std::string(kKernelLaunchRecordName));
    return success();
}

Result<json::Value> read_running_kernel_config() {
    auto folder = app_paths::private_kernel_folder();
    if (!folder) return folder.failure();
    auto copies = list_copies(*folder);
    if (!copies) return copies.failure();
    if (copies->size() != 1) {
        return fail(std::string(kRunningKernelConfigUnknown) + ": " + std::to_string(copies->size()) +
                    " copies in " + folder->string());
    }
    const Path& path = copies->front();
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    // The extra byte tells a file of exactly the limit, which is accepted, from a larger one,
    // which is refused before parsing.
    auto text = platform::read_up_to(*file, kKernelConfigReadLimit + 1);
    if (!text) return text.failure();
    if (text->size() > kKernelConfigReadLimit) {
        return fail(Errc::too_large, path.string() + " is larger than the limit of " +
                                         std::to_string(kKernelConfigReadLimit) + " bytes");
    }
    auto document = json::parse(*text);
    if (!document) return document.failure().to_error();
    return std::move(document).value();
}

}  // namespace pyrrox::kernel_process
