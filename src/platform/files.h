// Files, folders and file locks, in the terms the system's callers use: sizes in
// bytes, last-write times as Windows file-time counts, errors as the operating
// system's message with its code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::platform {

using Path = std::filesystem::path;

struct FileMetadata {
    std::uint64_t size = 0;
    std::uint64_t last_write_time = 0;  // 100 ns units since 1601-01-01 UTC
    bool is_regular = false;
    bool is_directory = false;
    bool is_symlink = false;
};

struct DirectoryEntry {
    Path path;
    std::optional<FileMetadata> metadata;  // as the listing reports it (links not followed)
};

// The operating system's message for an error code, with the code: "<message> (os error <n>)".
std::string os_error_text(int code);
// The common code an OS error number stands for (Errc::none when no common one).
Errc errno_code(int code);
// A failure from an OS error number: its text as above, the number and its common code.
Error os_failure(int code);
// Whether a failure is the system's "file exists" / "file not found" (by its
// common code, so a simulated Windows facility's failure counts too: its path
// not found as well as its file not found).
bool is_already_exists(const Error& error);
bool is_not_found(const Error& error);

// Below the user's folders (the roaming and local application data,
// Downloads, Documents and the common application data, which any program of
// the user can change) the calls that open, create, write, move, list or
// delete a file start at a folder the user cannot replace (the user's profile
// folder; the machine's root for the common application data; the parent of a
// known folder redirected outside the profile), hold each folder from there
// down, the user's folder itself included, as a folder opened without
// following a link, and act on the final name from it without following a
// link either: a link anywhere on that way (a symbolic link; on Windows a
// reparse point) fails with Errc::access_denied, "refused <path>: <link> is a
// link", and nothing behind it is touched. Below a known folder redirected
// outside the profile nothing is created, written, moved or deleted unless
// the folder's security lets this user create files and folders there without
// elevation (kFolderNotWritableByUser, access denied, otherwise). A move
// acts on the names alone: a link at either name is moved or replaced itself,
// never followed, so a link planted at a file can be set aside or replaced. A file
// opened there, for reading or for writing, must be a regular file (never
// blocking on a pipe: anything else fails with Errc::invalid_data, "<path> is
// not a regular file") with no other name (a hard link, which may be a second
// name of a file only an administrator may read, fails with
// kHardLinkRefused, access denied, "refused <path>: <path> has another name
// (a hard link)"). Paths elsewhere keep the plain calls.

inline constexpr ErrorCode kLinkRefused("link_refused", Errc::access_denied);
inline constexpr ErrorCode kNotRegularFile("not_a_regular_file", Errc::invalid_data);
inline constexpr ErrorCode kHardLinkRefused("hard_link_refused", Errc::access_denied);
inline constexpr ErrorCode kFolderNotWritableByUser("folder_not_writable_by_user", Errc::access_denied);
// Whether a failure is one of these refusals (a link, a hard link, not a
// regular file): the file was refused
// unread, so its reader takes it for damaged, never for busy or missing.
bool is_refused_file(const Error& error);

Result<FileMetadata> file_metadata(const Path& path);  // follows links
// The object at `path` itself: a link (also one whose target is missing) is
// described, not followed, as GetFileAttributesExW does. A missing path, or a
// parent that is not a folder, fails with the common code Errc::not_found.
Result<FileMetadata> link_metadata(const Path& path);
Result<std::vector<DirectoryEntry>> list_directory(const Path& path);
Result<void> create_directories(const Path& path);
Result<void> remove_file(const Path& path);
// DeleteFileW on the entry itself: a link (also one whose target is missing)
// is removed as the link, never followed; a folder is refused. The folders on
// the way are held as for every other call below the user's folders.
Result<void> remove_entry_itself(const Path& path);
Result<std::string> read_file(const Path& path);

// An open file handle; closed when dropped.
class File {
public:
    File() = default;
    explicit File(int descriptor) : descriptor_(descriptor) {}
    File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    Result<void> close();

private:
    int descriptor_ = -1;
};

// Opens an existing file for reading (others may read, write and delete it
// meanwhile); below the user's folders only a regular file, as above.
Result<File> open_for_reading(const Path& path);
// The same for a file that must be a regular file of its own: a link in the
// last component is refused, not followed (as an open of the reparse point
// itself), and so is a folder or a device; a named pipe never blocks the open.
Result<File> open_regular_file_for_reading(const Path& path);
Result<std::string> read_all(File& file);
// Reads until the end of the file or until `limit` bytes are read, whichever
// comes first; never holds more than `limit` bytes.
Result<std::string> read_up_to(File& file, std::uint64_t limit);

// What the system reports of an open file: a stable id (file id and volume
// serial), size, last-write time and change time (file-time counts).
struct HandleIdentity {
    std::uint64_t file_id_high = 0;
    std::uint64_t file_id_low = 0;
    std::uint64_t volume_serial = 0;
    std::uint64_t size = 0;
    std::uint64_t last_write_time = 0;
    std::uint64_t change_time = 0;
    bool operator==(const HandleIdentity&) const = default;
};
Result<HandleIdentity> handle_identity(const File& file);
// The final path of an open file, links resolved.
Result<Path> handle_final_path(const File& file);

// Creates a new file for writing; fails with the "exists" error when the name is taken.
Result<File> create_new_file(const Path& path);
// Opens for appending, creating the file when absent.
Result<File> open_for_append(const Path& path);
// Opens for writing from the start, creating the file or truncating it
// (CREATE_ALWAYS). A link in the last component is refused, never followed.
Result<File> open_for_overwrite(const Path& path);
// A second handle to the same open file (position and append mode shared), not
// inherited by children, as DuplicateHandle without inheritance gives.
Result<File> duplicate_file(const File& file);
Result<void> write_all(File& file, std::string_view bytes);
Result<void> flush_to_disk(File& file);
// Moves the position of the next read or write to `offset` bytes from the start.
Result<void> seek_to(File& file, std::uint64_t offset);

// Replaces `replaced` by `replacement` and makes the change durable (the folder
// entry included) before returning.
Result<void> replace_file_write_through(const Path& replaced, const Path& replacement);
// Moves `from` to `to`, replacing an existing `to`, durably.
Result<void> move_file_write_through(const Path& from, const Path& to);
// Moves `from` to `to` durably, never replacing: a taken `to` (also by a link,
// or by a file that appeared a moment ago) fails with the "exists" error and
// both names stay as they were.
Result<void> move_file_no_replace_write_through(const Path& from, const Path& to);

// A folder held open, for a sequence of calls that must stay inside it (the
// atomic writer's temporary file and its rename): the calls that take one act
// on a name inside it and never follow a link in that name. Below the user's
// folders it was reached folder by folder as the rule above says.
class Folder {
public:
    Folder() = default;
    Folder(File handle, Path path) : handle_(std::move(handle)), path_(std::move(path)) {}
    bool is_open() const { return handle_.is_open(); }
    const File& handle() const { return handle_; }
    const Path& path() const { return path_; }

private:
    File handle_;
    Path path_;
};

// Opens the folder at `path`, creating it and every missing folder on the way.
Result<Folder> create_and_open_folder(const Path& path);
// Creates a new file in the folder for writing; the "exists" error when the
// name is taken (also by a link).
Result<File> create_new_file_in(const Folder& folder, std::string_view name);
// Renames `from` to `to` inside the folder, replacing an existing `to`, and
// makes the change durable before returning; a link at either name is moved
// or replaced itself, never followed.
Result<void> move_in_folder_write_through(const Folder& folder, std::string_view from, std::string_view to);
// Deletes the file of that name in the folder (a link is refused).
Result<void> remove_file_in(const Folder& folder, std::string_view name);

// Opens of the entry itself, as CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT:
// a link in the last component is opened as the link, never followed, so that
// its information (a reparse point) can be read through the handle; nothing
// can be read from or locked on such a handle.
//
// GENERIC_READ, OPEN_EXISTING, shared for reading, writing and deletion: a
// regular file for reading; a folder, a named pipe or a device refused
// (access denied), never waiting on the pipe.
Result<File> open_entry_for_reading(const Path& path);
// GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS: a lock file opened or created,
// never truncated; a folder refused.
Result<File> open_lock_file_entry(const Path& lock_path);
// FILE_READ_ATTRIBUTES with FILE_FLAG_BACKUP_SEMANTICS: any entry, a folder too.
Result<File> open_entry_for_attributes(const Path& path);


// A lock on the first byte of a lock file. The lock belongs to the open file,
// so two threads of one process exclude each other as two processes do.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(File file) : file_(std::move(file)) {}
    bool is_held() const { return file_.is_open(); }

private:
    File file_;  // closing the file releases the lock
};

// Opens a lock file for reading and writing, creating it when absent and never
// truncating it; nothing is locked yet.
Result<File> open_lock_file(const Path& lock_path);
// The same for a lock file that is there already: one that is missing is not
// made (the "not found" error), for a reader that must change nothing.
Result<File> open_existing_lock_file(const Path& lock_path);
// One attempt to lock the first byte of an open lock file; a failure is the
// system's (another holder, or any other reason the attempt failed).
Result<void> try_lock_first_byte(const File& lock_file);

// UnlockFile on the first byte of an open lock file.
Result<void> unlock_first_byte(const File& lock_file);

// Tries once; nullopt when another holder has it.
Result<std::optional<FileLock>> try_lock_file(const Path& lock_path);
// Waits as long as it takes.
Result<FileLock> lock_file_blocking(const Path& lock_path);

}  // namespace pyrrox::platform
