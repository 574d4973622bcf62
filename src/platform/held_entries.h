// Entries reached through a folder held open, never by path, for a deletion
// that must stay inside one tree whatever other programs do to it meanwhile:
// an entry opened relative to an open folder's handle without following it
// (NtCreateFile with a root directory and FILE_OPEN_REPARSE_POINT), a folder's
// entries read through its handle (the directory classes of
// GetFileInformationByHandleEx), and an entry deleted through its handle
// (SetFileInformationByHandle with FileDispositionInfo, carried out at close).
//
// Here: `openat` with O_NOFOLLOW under the held folder, the entries read from
// the held descriptor, and an `unlinkat` of the name under the held parent
// only while that name, looked at without following it, is still the entry
// the handle holds. Each call asks the machine's fault table (key: the path).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::platform {

// The entry at an absolute path, a link opened as the link (the first folder
// of a walk, which has no parent to hold). Faultable as "NtCreateFile".
Result<File> open_held_entry(const Path& path);
// The entry `name` (one component) of the folder `parent` holds, a link opened
// as the link; a folder is opened so that its entries can be read. `path`
// names the entry for the fault table ("NtCreateFile").
Result<File> open_held_entry_at(const File& parent, std::string_view name, const Path& path);

// The entries of a folder read through its handle, "." and ".." left out, in
// the order the file system keeps them; one at a time, nothing held but the
// position. Faultable as "GetFileInformationByHandleEx" (key: the folder's
// path), at the start and at every entry.
class HeldDirectoryListing {
public:
    HeldDirectoryListing();
    HeldDirectoryListing(HeldDirectoryListing&&) noexcept;
    HeldDirectoryListing& operator=(HeldDirectoryListing&&) noexcept;
    ~HeldDirectoryListing();

    // The next entry's name; none at the end.
    Result<std::optional<std::string>> next();

private:
    friend Result<HeldDirectoryListing> list_held_directory(const File& directory, const Path& path);
    struct State;
    std::unique_ptr<State> state_;
};
Result<HeldDirectoryListing> list_held_directory(const File& directory, const Path& path);

// Deletes the entry `name` of the folder `parent` holds when that name still
// is the entry `entry` holds (same device and inode, looked at without
// following a link); a folder must be empty. Another entry at the name is
// access denied (5), a folder not empty 145. Faultable as
// "SetFileInformationByHandle" (key: `path`).
Result<void> delete_held_entry(const File& parent, std::string_view name, const File& entry, const Path& path);

}  // namespace pyrrox::platform
