/*
 * Checks of paths as text and on disk, and the locking down of one folder's access list. The shape
 * check splits root and path with the same parser and compares the pieces; the scope check runs it
 * first and then asks Windows for the attributes of each entry on the path.
 * secure_maintenance_directory stands apart: it does not check the folder's scope, but opens the
 * folder, writes a two-entry DACL through that handle and compares what it reads back. No state is
 * shared between calls, and failures come back as bare codes.
 */
#include "services/cache_clear/maintenance_folder/maintenance_folder.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/file_security.h"
#include "platform/process_calls.h"
#include "platform/security_descriptor.h"
#include "platform/win32_error.h"

namespace pyrrox::cache_clear {
namespace {

namespace winproc = platform::winproc;

// None covers relative text and text rooted without a drive, such as "\temp"; Other covers shares,
// device paths and verbatim names without a drive letter.
enum class ScopePrefixKind { None, Drive, VerbatimDrive, Other };

// A Windows path taken apart: its prefix and the names after it.
struct ScopeParsedPath {
    ScopePrefixKind kind = ScopePrefixKind::None;
    std::string prefix;  // "C:" or "\\?\C:" as written, the drive letter upper-cased
    bool absolute = false;
    std::vector<std::string> names;  // "." left out, ".." kept
};

bool is_scope_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// In ASCII a small letter lies 32 above its capital, so 'c' (99) becomes 'C' (67).
char upper_drive(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Works on the text alone. "c:\a\\.\b/" gives the prefix "C:" and the names "a" and "b": empty
// names and "." drop out, while ".." stays so that the shape check can refuse it.
ScopeParsedPath parse_scope_path(std::string_view text) {
    ScopeParsedPath parsed;
    std::size_t at = 0;
    // Matches backslashes only; "//?/C:/x" falls to the next branch and counts as Other.
    if (text.size() >= 4 && text.substr(0, 4) == "\\\\?\\") {
        std::string_view rest = text.substr(4);
        if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') {
            parsed.kind = ScopePrefixKind::VerbatimDrive;
            parsed.prefix = std::string("\\\\?\\") + upper_drive(rest[0]) + ":";
            // Four characters of verbatim prefix plus the letter and the colon, so parsing goes on
            // at the separator.
            at = 6;
        } else {
            // A verbatim UNC path or a volume name: absolute, never a local drive.
            parsed.kind = ScopePrefixKind::Other;
            parsed.absolute = true;
            return parsed;
        }
    } else if (text.size() >= 2 && is_scope_separator(text[0]) && is_scope_separator(text[1])) {
        // A UNC share or a device path ("\\server\share", "\\.\device").
        parsed.kind = ScopePrefixKind::Other;
        parsed.absolute = true;
        return parsed;
    } else if (text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':') {
        parsed.kind = ScopePrefixKind::Drive;
        parsed.prefix = std::string(1, upper_drive(text[0])) + ":";
        at = 2;
    }
    // A drive prefix makes an absolute path only with the root folder after it.
    parsed.absolute = parsed.kind != ScopePrefixKind::None && at < text.size() && is_scope_separator(text[at]);
    std::string name;
    auto flush = [&] {
        if (!name.empty() && name != ".") parsed.names.push_back(name);
        name.clear();
    };
    for (; at < text.size(); ++at) {
        if (is_scope_separator(text[at])) flush();
        else name.push_back(text[at]);
    }
    // The last name has no separator after it, so it is added here.
    flush();
    return parsed;
}

// Joins the first `count` names: for "C:\a\b", 2 gives "C:\a\b" and 0 gives "C:\", the drive's
// root folder. `count` must not exceed the number of names.
std::string scope_entry_text(const ScopeParsedPath& parsed, std::size_t count) {
    std::string text = parsed.prefix + "\\";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += "\\";
        text += parsed.names[i];
    }
    return text;
}

}  // namespace

Result<void> check_cache_clear_path_scope(std::string_view root_text, std::string_view path_text) {
    // Must come first: it leaves only drive paths without "..", the form scope_entry_text can
    // rebuild.
    if (auto shape = check_cache_clear_path_shape(root_text, path_text); !shape) return shape;
    const ScopeParsedPath path = parse_scope_path(path_text);
    // The body sees `count` from names.size() down to 0, so the folders above the root are looked
    // at too, not just those inside it.
    for (std::size_t count = path.names.size() + 1; count-- > 0;) {
        auto attributes = winproc::get_file_attributes(scope_entry_text(path, count));
        if (!attributes) {
            const auto code = attributes.failure().os_code;
            if (code == static_cast<int>(platform::kErrorFileNotFound) ||
                code == static_cast<int>(platform::kErrorPathNotFound)) {
                // A missing entry cannot redirect anything yet, but its parents may exist, so the
                // walk goes on upwards.
                continue;
            }
            // Other errors, such as access denied, leave it unknown whether the entry is a link,
            // so the check fails.
            return fail_code(kPathUnreadable);
        }
        if (*attributes & winproc::kFileAttributeReparsePoint) return fail_code(kReparseTargetRejected);
    }
    return success();
}

Result<void> check_cache_clear_path_shape(std::string_view root_text, std::string_view path_text) {
    const ScopeParsedPath root = parse_scope_path(root_text);
    const ScopeParsedPath path = parse_scope_path(path_text);
    if (!root.absolute || !path.absolute) return fail_code(kPathOutsideScope);
    // Kind and prefix must both match: "C:\a" and "\\?\C:\a" count as different places. A path
    // with fewer names than the root cannot lie inside it.
    if (root.kind != path.kind || root.prefix != path.prefix || root.names.size() > path.names.size()) {
        // Two paths on shares or devices cannot be compared here; they are
        // refused below as what they are.
        if (!(root.kind == ScopePrefixKind::Other && path.kind == ScopePrefixKind::Other)) {
            return fail_code(kPathOutsideScope);
        }
    }
    for (std::size_t i = 0; i < root.names.size() && i < path.names.size(); ++i) {
        if (root.names[i] != path.names[i]) return fail_code(kPathOutsideScope);
    }
    // Equal counts after equal names mean the path is the root itself, which is refused.
    if (path.kind != ScopePrefixKind::Other && path.names.size() == root.names.size()) return fail_code(kPathOutsideScope);
    for (const auto& name : path.names) {
        // With the root "C:\r", the path "C:\r\..\x" passes the name comparison and is stopped
        // here.
        if (name == "..") return fail_code(kPathOutsideScope);
    }
    if (path.kind != ScopePrefixKind::Drive && path.kind != ScopePrefixKind::VerbatimDrive) {
        return fail_code(kNetworkOrDevicePathRejected);
    }
    return success();
}

namespace {

// A SID in its string form: "S-1-" and decimal numbers. Anything else would
// change the access list's text, not just name its second entry.
bool is_plain_sid_text(std::string_view sid) {
    // "S-1-5-18" passes; "S-1-5-" fails because a number must end the text, and "S-1--5" because
    // each dash needs a digit before it.
    if (sid.size() < 5 || sid.substr(0, 4) != "S-1-") return false;
    bool digit_before = false;
    for (char c : sid.substr(4)) {
        if (c >= '0' && c <= '9') {
            digit_before = true;
        } else if (c == '-' && digit_before) {
            digit_before = false;
        } else {
            return false;
        }
    }
    return digit_before;
}

bool same_maintenance_ace(const platform::Ace& built, const platform::Ace& read) {
    return built.type == read.type && built.flags == read.flags && built.mask == read.mask && built.sid == read.sid;
}

}  // namespace

Result<platform::File> secure_maintenance_directory(const platform::Path& folder, std::string_view owner_sid) {
    // The attribute check, the write and the read-back all use this one handle, so they concern
    // the same entry even if the path's meaning changes meanwhile.
    auto handle = platform::open_entry_for_security(platform::windows_path_text(folder));
    if (!handle) return fail_code(kMetadataAclOpenFailed);
    auto attributes = platform::file_attributes_by_handle(*handle);
    if (!attributes) return fail_code(kMetadataAclOpenFailed);
    if (*attributes & winproc::kFileAttributeReparsePoint) return fail_code(kReparseTargetRejected);

    // The SID is pasted into the SDDL text below, where a ")" or ";" would add or alter entries.
    if (!is_plain_sid_text(owner_sid)) return fail_code(kMetadataAclInvalid);
    // "P" blocks entries inherited from the parent folder, "OICI" passes these two on to files and
    // subfolders, and "FA" grants full access.
    const std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + std::string(owner_sid) + ")";
    auto built = platform::convert_string_security_descriptor(sddl, 1);
    if (!built || !*built) return fail_code(kMetadataAclInvalid);
    auto built_dacl = platform::get_security_descriptor_dacl(**built);
    // A descriptor without a DACL, or with a null one, would grant access to everyone, so both are
    // refused before anything is written.
    if (!built_dacl || !built_dacl->present || built_dacl->acl == nullptr || built_dacl->acl->aces.size() != 2) {
        return fail_code(kMetadataAclInvalid);
    }

    // The protected flag has to accompany the DACL here for inheritance from the parent to be cut
    // off.
    if (!platform::set_file_security_info(*handle,
                                          platform::kDaclSecurityInformation |
                                              platform::kProtectedDaclSecurityInformation,
                                          nullptr, built_dacl->acl)) {
        return fail_code(kMetadataAclFailed);
    }

    auto read = platform::get_file_security_info(*handle, platform::kDaclSecurityInformation);
    if (!read || !*read) return fail_code(kMetadataAclReadbackFailed);
    auto read_dacl = platform::get_security_descriptor_dacl(**read);
    if (!read_dacl || !read_dacl->present || read_dacl->acl == nullptr || read_dacl->acl->aces.size() != 2) {
        return fail_code(kMetadataAclReadbackFailed);
    }
    // Entries are compared by position, so the same two in another order also fail.
    for (std::uint32_t index = 0; index < 2; ++index) {
        auto built_ace = platform::get_ace(*built_dacl->acl, index);
        auto read_ace = platform::get_ace(*read_dacl->acl, index);
        if (!built_ace || !*built_ace || !read_ace || !*read_ace || !same_maintenance_ace(**built_ace, **read_ace)) {
            return fail_code(kMetadataAclReadbackFailed);
        }
    }
    return std::move(handle).value();
}

}  // namespace pyrrox::cache_clear
