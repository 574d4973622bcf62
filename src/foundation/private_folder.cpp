/*
 * Creates or repairs a folder whose owner and DACL leave changes to SYSTEM and Administrators, and
 * separately answers whether it is already in that state. Both entry points judge the folder by
 * reading its owner and DACL back through one shared test, and both turn away an existing entry
 * that is a file or a link. Preparing may write: it creates the folder with the wanted descriptor,
 * or sets that descriptor on one that fails the test and tests again. The readiness check only
 * reads.
 */
#include "foundation/private_folder.h"

#include <algorithm>

#include "foundation/app_paths.h"
#include "platform/file_security.h"

namespace pyrrox::private_folder {
namespace {

using platform::Path;

constexpr std::string_view kAdministrators = "S-1-5-32-544";
constexpr std::string_view kSystem = "S-1-5-18";

// Compares the SID's text form, so the two constants must match the spelling that sid_text gives
// character for character.
bool is_trusted(const platform::Sid& sid) {
    const std::string text = platform::sid_text(sid);
    return text == kAdministrators || text == kSystem;
}

// Only SYSTEM and Administrators can change what is in it: owned by one of
// them (an owner may always rewrite the DACL), a protected DACL (nothing
// inherited from a folder the user may control) whose every allowing entry
// names one of them.
bool is_private(const platform::SecurityDescriptor& descriptor) {
    if (!descriptor.owner || !is_trusted(*descriptor.owner)) return false;
    // Both bits are needed: a DACL that is present but not protected can still take entries from
    // the parent folder.
    if (!(descriptor.control & platform::kSeDaclPresent) || !(descriptor.control & platform::kSeDaclProtected)) return false;
    if (!descriptor.dacl) return false;  // a null DACL allows everyone
    // An empty list passes, since a DACL without entries grants nobody access, the opposite of the
    // null DACL refused above.
    return std::all_of(descriptor.dacl->aces.begin(), descriptor.dacl->aces.end(), [](const platform::Ace& ace) {
        return ace.type != platform::kAccessAllowedAceType || is_trusted(ace.sid);
    });
}

Result<bool> folder_is_private(const Path& folder) {
    auto read = platform::get_named_security_info(
        folder, platform::kOwnerSecurityInformation | platform::kDaclSecurityInformation);
    if (!read) return read.failure();
    // A read that succeeds but yields no descriptor counts as not private, not as a failure.
    return *read && is_private(**read);
}

// The entry itself, a link not followed.
Result<std::optional<platform::FileMetadata>> entry_metadata(const Path& path) {
    auto entries = platform::list_directory(path.parent_path());
    if (!entries) return entries.failure();
    for (const auto& entry : *entries) {
        if (entry.path.filename() == path.filename()) return entry.metadata;
    }
    // The parent was listed and holds no such name; a parent that can't be listed is a failure
    // instead.
    return std::optional<platform::FileMetadata>{};
}

}  // namespace

Result<Path> prepare_private_folder() {
    auto folder = app_paths::private_kernel_folder();
    if (!folder) return folder.failure();
    if (auto parent = app_paths::ensure_folder(folder->parent_path()); !parent) return parent.failure();
    auto descriptor = platform::convert_string_security_descriptor(std::string(kPrivateFolderDescriptor),
                                                                   platform::kSddlRevision1);
    if (!descriptor) return fail("build kernel configuration folder security descriptor failed: " + descriptor.error());
    if (!*descriptor) return fail("build kernel configuration folder security descriptor returned null");

    // The descriptor goes in with the creation, so a new folder never exists with entries
    // inherited from its parent.
    auto created = platform::create_directory_with_descriptor(*folder, **descriptor);
    if (!created) {
        if (!platform::is_already_exists(created.failure())) return created.failure();
        // There already: a folder of an earlier launch, or something another
        // program put there first.
        auto metadata = entry_metadata(*folder);
        if (!metadata) return metadata.failure();
        // This has to precede reading or setting security below: a file or link under this name
        // ends the call with its owner and DACL untouched.
        if (!*metadata || !(*metadata)->is_directory || (*metadata)->is_symlink) {
            return fail("kernel configuration folder is not a plain folder: " + folder->string());
        }
    }
    // A folder created just now is tested too, not only one that was found.
    auto private_now = folder_is_private(*folder);
    if (!private_now) return private_now.failure();
    if (!*private_now) {
        const platform::SecurityDescriptor& wanted = **descriptor;
        const platform::Acl* dacl = wanted.dacl ? &*wanted.dacl : nullptr;
        // Without the protected flag the DACL would still accept inherited entries, and the second
        // test below would fail on the missing protected bit.
        auto set = platform::set_named_security_info(
            *folder,
            platform::kOwnerSecurityInformation | platform::kDaclSecurityInformation |
                platform::kProtectedDaclSecurityInformation,
            wanted.owner ? &*wanted.owner : nullptr, dacl);
        if (!set) return set.failure();
        auto again = folder_is_private(*folder);
        if (!again) return again.failure();
        if (!*again) return fail("kernel configuration folder is not private: " + folder->string());
    }
    return *folder;
}

Result<bool> private_folder_is_ready() {
    auto folder = app_paths::private_kernel_folder();
    if (!folder) return folder.failure();
    auto metadata = entry_metadata(*folder);
    if (!metadata) {
        // Listing the parent reports not found when the parent itself is absent, which means the
        // folder is absent as well: an answer, not an error.
        if (platform::is_not_found(metadata.failure())) return false;
        return metadata.failure();
    }
    if (!*metadata || !(*metadata)->is_directory || (*metadata)->is_symlink) return false;
    return folder_is_private(*folder);
}

}  // namespace pyrrox::private_folder
