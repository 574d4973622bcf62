/*
 * Works out where the session copies and their lock file live, and prepares those places for use.
 * The roaming path is resolved first in both path functions, so its failure fails them even when
 * the environment names another path. The folder functions create a parent and restrict the common
 * folder's access, comparing the DACL before and after a change. The lock function creates the
 * lock's folder, opens the file and polls for its first byte.
 */
#include "services/recording/manual_diagnostics/session_paths.h"

#include "foundation/app_paths.h"
#include "foundation/path_list.h"
#include "platform/file_security.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/security.h"

namespace pyrrox::manual_diagnostics {
namespace {

constexpr std::string_view kConfigDirectoryUnavailable = "config directory unavailable";

// The variable as the process received it; an empty value counts as unset.
std::optional<platform::Path> environment_session_path() {
    auto value = platform::environment_variable(kSessionPathVariable);
    if (!value || value->empty()) return std::nullopt;
    return platform::Path(*value);
}

}  // namespace

Result<platform::Path> manual_diagnostics_session_path() {
    if (!platform::known_folder_path(platform::KnownFolder::RoamingAppData)) {
        return fail(std::string(kConfigDirectoryUnavailable));
    }
    return app_paths::manual_diagnostics_marker_path();
}

Result<std::vector<platform::Path>> manual_diagnostic_session_paths() {
    auto roaming = manual_diagnostics_session_path();
    if (!roaming) return roaming.failure();
    std::vector<platform::Path> paths;
    // The order matters to readers: the first path is the one whose copy is read first and into
    // which later copies of the same report are merged.
    if (auto from_environment = environment_session_path()) push_path_unique(paths, *from_environment);
    push_path_unique(paths, *roaming);
    if (auto common = app_paths::manual_diagnostics_marker_fallback_path()) push_path_unique(paths, *common);
    return paths;
}

Result<platform::Path> manual_diagnostics_lock_path() {
    auto roaming = manual_diagnostics_session_path();
    if (!roaming) return roaming.failure();
    // Only the file name changes, so a primary path of dir/a.json gives
    // dir/.manual-diagnostics.lock.
    platform::Path primary = environment_session_path().value_or(*roaming);
    return primary.replace_filename(kLockFileName);
}

Result<void> ensure_parent_directory(const platform::Path& path) {
    const platform::Path parent = path.parent_path();
    // A bare file name has no parent part, so there is nothing to create.
    if (parent.empty()) return success();
    return platform::create_directories(parent);
}

namespace {

// The protected bit is checked besides the entries, because an unprotected DACL could still take
// entries from the parent folder.
bool dacl_is(const platform::SecurityDescriptor& descriptor, const platform::Acl& wanted) {
    return (descriptor.control & platform::kSeDaclPresent) && (descriptor.control & platform::kSeDaclProtected) &&
           descriptor.dacl == wanted;
}

Result<bool> folder_dacl_is(const platform::Path& folder, const platform::Acl& wanted) {
    auto read = platform::get_named_security_info(folder, platform::kDaclSecurityInformation);
    if (!read) return read.failure();
    // A read that gives no descriptor counts as a mismatch, not as a failure.
    return *read && dacl_is(**read, wanted);
}

}  // namespace

Result<void> make_common_session_folder_private(const platform::Path& folder) {
    auto sid = platform::current_user_sid_string();
    if (!sid) return sid.failure();
    // P marks the DACL as protected, the bit dacl_is looks for. OICI passes each entry on to files
    // and subfolders, and FA grants full access.
    auto descriptor = platform::convert_string_security_descriptor(
        "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + *sid + ")", platform::kSddlRevision1);
    if (!descriptor) return descriptor.failure();
    if (!*descriptor || !(*descriptor)->dacl) return fail(kCommonFolderNotPrivate + folder.string());
    const platform::Acl& wanted = *(*descriptor)->dacl;
    auto already = folder_dacl_is(folder, wanted);
    if (!already) return already.failure();
    if (*already) return success();
    // The protected flag cuts off inheritance from the parent; without it, inherited entries could
    // remain beside the wanted ones.
    auto set = platform::set_named_security_info(
        folder, platform::kDaclSecurityInformation | platform::kProtectedDaclSecurityInformation, nullptr, &wanted);
    if (!set) return set.failure();
    // Success of the call alone is not accepted: the folder must show the wanted DACL when read
    // again.
    auto now = folder_dacl_is(folder, wanted);
    if (!now) return now.failure();
    if (!*now) return fail(kCommonFolderNotPrivate + folder.string());
    return success();
}

Result<platform::FileLock> lock_manual_diagnostics_transaction(const platform::Path& lock_path, Sleeper& sleeper) {
    if (auto parent = ensure_parent_directory(lock_path); !parent) return parent.failure();
    auto file = platform::open_lock_file(lock_path);
    if (!file) {
        return fail("open manual diagnostics transaction lock failed (" + lock_path.string() + "): " + file.error());
    }
    // The sleep follows each busy attempt, the last included, so giving up takes about 200 × 25 ms
    // = 5 seconds.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        auto locked = platform::try_lock_first_byte(*file);
        if (locked) return platform::FileLock(std::move(file).value());
        // Waiting helps only against another holder, so a different error ends the loop at once.
        if (locked.failure().code.common() != Errc::busy) {
            return fail("lock manual diagnostics transaction file failed (" + lock_path.string() + "): " +
                        locked.error());
        }
        sleeper.sleep_for(kLockRetry);
    }
    return fail("timed out locking manual diagnostics transaction file (" + lock_path.string() + ")");
}

}  // namespace pyrrox::manual_diagnostics
