/*
 * Opens, lists and deletes file system entries through held descriptors, so that later steps act
 * on the object that was opened and not on whatever its name has come to mean. An opened entry can
 * serve as the parent for opening a child by name, as the source of a listing, or as the proof of
 * identity a deletion needs. Each operation passes a fault gate named after a Windows call before
 * it touches the file system, and the path argument there serves only the gate.
 */
#include "platform/held_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sim/faults.h"
#include "platform/win32_error.h"

namespace pyrrox::platform {
namespace {

constexpr std::uint32_t kErrorDirNotEmpty = 145;

// A link opened as itself (O_PATH), a folder reopened through that handle
// for reading its entries; nothing is followed on the way.
Result<File> open_no_follow(int parent, const char* name) {
    int fd = ::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    File held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_failure(errno);
    if (!S_ISDIR(st.st_mode)) return held;
    // An O_PATH descriptor can be examined but not read, so a folder needs this second open.
    // Looking up "." relative to the first descriptor reaches the same folder even if its name was
    // moved or replaced in between.
    int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (listing < 0) return os_failure(errno);
    return File(listing);
}

}  // namespace

Result<File> open_held_entry(const Path& path) {
    if (auto r = sim::file_call_gate("NtCreateFile", [&] { return path; }); !r) return r.failure();
    if (!path.is_absolute()) return win32_error(kErrorInvalidParameter);
    return open_no_follow(AT_FDCWD, path.c_str());
}

Result<File> open_held_entry_at(const File& parent, std::string_view name, const Path& path) {
    if (auto r = sim::file_call_gate("NtCreateFile", [&] { return path; }); !r) return r.failure();
    const std::string component(name);
    // Only a single real name is accepted: a slash would let the lookup walk through other
    // folders, and "." or ".." would reach the parent itself or leave it.
    if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos) {
        return win32_error(kErrorInvalidParameter);
    }
    return open_no_follow(parent.descriptor(), component.c_str());
}

struct HeldDirectoryListing::State {
    DIR* directory = nullptr;
    Path path;
    ~State() {
        if (directory) ::closedir(directory);
    }
};

HeldDirectoryListing::HeldDirectoryListing() = default;
HeldDirectoryListing::HeldDirectoryListing(HeldDirectoryListing&&) noexcept = default;
HeldDirectoryListing& HeldDirectoryListing::operator=(HeldDirectoryListing&&) noexcept = default;
HeldDirectoryListing::~HeldDirectoryListing() = default;

Result<HeldDirectoryListing> list_held_directory(const File& directory, const Path& path) {
    if (auto r = sim::file_call_gate("GetFileInformationByHandleEx", [&] { return path; }); !r) return r.failure();
    // The listing reads through a second descriptor of the same open folder.
    int fd = ::fcntl(directory.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return os_failure(errno);
    // On success the stream owns fd, and closedir will close it; on failure fd is still ours to
    // close. A duplicate shares its read position with the original descriptor, so without the
    // rewind a second listing of the same folder would start where the first one stopped.
    DIR* opened = ::fdopendir(fd);
    if (!opened) {
        const int error = errno;
        ::close(fd);
        return os_failure(error);
    }
    ::rewinddir(opened);
    HeldDirectoryListing listing;
    listing.state_ = std::make_unique<HeldDirectoryListing::State>();
    listing.state_->directory = opened;
    listing.state_->path = path;
    return listing;
}

Result<std::optional<std::string>> HeldDirectoryListing::next() {
    // A default-constructed or moved-from listing has no state.
    if (!state_) return win32_error(kErrorInvalidHandle);
    if (auto r = sim::file_call_gate("GetFileInformationByHandleEx", [&] { return state_->path; }); !r) {
        return r.failure();
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call. The end is a success holding an empty optional.
        errno = 0;
        const dirent* entry = ::readdir(state_->directory);
        if (!entry) {
            if (errno != 0) return os_failure(errno);
            return std::optional<std::string>{};
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        return std::optional<std::string>{std::string(name)};
    }
}

Result<void> delete_held_entry(const File& parent, std::string_view name, const File& entry, const Path& path) {
    if (auto r = sim::file_call_gate("SetFileInformationByHandle", [&] { return path; }); !r) return r.failure();
    const std::string component(name);
    struct stat held {};
    struct stat named {};
    if (::fstat(entry.descriptor(), &held) != 0) return os_failure(errno);
    if (::fstatat(parent.descriptor(), component.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return os_failure(errno);
    // Device and inode together identify a file. If the name now leads to another object than the
    // held one, nothing is removed and the caller gets access denied.
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return win32_error(kErrorAccessDenied);
    // unlinkat removes a folder only with AT_REMOVEDIR, and anything else only without it. File
    // systems may report a folder that still has entries as either ENOTEMPTY or EEXIST, so both
    // become one code.
    if (::unlinkat(parent.descriptor(), component.c_str(), S_ISDIR(held.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST) return win32_error(kErrorDirNotEmpty);
        return os_failure(errno);
    }
    return success();
}

}  // namespace pyrrox::platform
