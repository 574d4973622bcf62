/*
 * Carries out file operations on POSIX and Linux calls and turns a failed call into an Error that
 * keeps the errno. A path below one of the user's folders is split by below_user_folder and opened
 * one folder at a time by walk_folders; its final name is then opened, renamed or removed relative
 * to the held folder, so a link on the way is refused. Other paths mostly go to the system as they
 * stand. Many public functions first ask sim::file_call_gate, under the name of a Windows call,
 * and return its failure before they act. File owns its descriptor, so an early return closes it.
 * To replace a file durably, write it, call flush_to_disk, then move it: the move flushes only the
 * folder.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sim/faults.h"
#include "platform/sim/user_folders.h"

namespace pyrrox::platform {
namespace {

// 1970-01-01 counted in ticks of 100 nanoseconds; to_file_time adds the Unix time to it in the
// same unit.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// Reads errno, so it must come straight after the failed call. Where another call comes in
// between, the code saves errno first and passes it to os_failure. A File destroyed by the same
// return does no harm: the Error is built before it closes.
Error last_failure() { return os_failure(errno); }

// A time of 1 second and 250 nanoseconds gives the epoch constant plus 10,000,000 plus 2, since
// the rest below 100 nanoseconds is cut. Times before 1970 give 0, because the cast to unsigned
// would turn them into huge values.
std::uint64_t to_file_time(const struct timespec& ts) {
    if (ts.tv_sec < 0) return 0;
    return kUnixEpochAsFileTime + static_cast<std::uint64_t>(ts.tv_sec) * 10'000'000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec) / 100ULL;
}

// is_symlink can only be true when `st` came from a call that does not follow links, such as lstat
// or fstatat with AT_SYMLINK_NOFOLLOW.
FileMetadata from_stat(const struct stat& st) {
    FileMetadata m;
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.last_write_time = to_file_time(st.st_mtim);
    m.is_regular = S_ISREG(st.st_mode);
    m.is_directory = S_ISDIR(st.st_mode);
    m.is_symlink = S_ISLNK(st.st_mode);
    return m;
}

// Flushes the folder's own entries, which fsync on a file inside it does not promise. The parent
// path of a bare name such as "a.txt" is empty, hence the ".".
Result<void> sync_directory(const Path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_failure();
    int rc = ::fsync(fd);
    // Saved before close, which may set errno itself.
    int err = errno;
    ::close(fd);
    if (rc != 0) return os_failure(err);
    return success();
}

// The path an open file has now; empty when the system cannot say.
Path path_of(const File& file) {
    std::error_code ec;
    Path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.descriptor()), ec);
    return ec ? Path() : path;
}

// Locks byte 0 only, which works on an empty file too. The zeroed struct matters: the F_OFD_
// commands demand l_pid to be 0. A write lock also needs a descriptor open for writing.
struct flock first_byte_lock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

// ---- below the user's folders ----

// A path below one of the user's folders, in the words the walk opens.
struct Below {
    // The walk opens `start` by path and then steps through `names` to reach the user's folder;
    // `folders` continues from there.
    sim::UserFolderWalk walk;
    std::vector<std::string> folders;  // from the user's folder down to the final name
    std::string name;                  // the final name
};

// Works on the words of the path, so "a/../b" becomes "b" before any folder is opened. With a
// user's folder /u/Docs, the path /u/Docs/a/b.txt gives folders {"a"} and name "b.txt". No value
// means the caller takes the plain path route.
std::optional<Below> below_user_folder(const Path& path) {
    std::error_code ec;
    const Path target = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return std::nullopt;
    auto walk = sim::user_folder_walk(target);
    if (!walk) return std::nullopt;
    Below below{*walk, {}, {}};
    for (const auto& word : target.lexically_relative(walk->user_folder())) {
        // A trailing slash leaves an empty last word, and the user's folder itself leaves ".";
        // neither is a name to open.
        if (!word.empty() && word != ".") below.folders.push_back(word.string());
    }
    // The path is the user's folder itself, so there is no final name below it.
    if (below.folders.empty()) return std::nullopt;
    below.name = std::move(below.folders.back());
    below.folders.pop_back();
    return below;
}

// `link` is the step where the link was found, which may be a folder well before the final name of
// `path`.
Error link_refused(const Path& path, const Path& link) {
    return fail(kLinkRefused, "refused " + path.string() + ": " + link.string() + " is a link");
}

Error not_regular(const Path& path) { return fail(kNotRegularFile, path.string() + " is not a regular file"); }

Error hard_link_refused(const Path& path) {
    return fail(kHardLinkRefused, "refused " + path.string() + ": " + path.string() + " has another name (a hard link)");
}

// After a failed open this only picks the right error, since O_NOFOLLOW has already stopped the
// link; remove_held uses it as the check itself. It may change errno, so callers save the code
// before they ask.
bool is_link_at(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// What a walk does to the folders it passes: reads, creates the missing ones
// (a write), or writes below the last one.
enum class Access { Read, Write, Create };

// Opens the walk's start by its path, then each folder from it down to the
// user's folder and below it without following a link (creating the missing
// ones when asked); gives the last one held. A write below a redirected known
// folder first asks whether the user could make files there. `shown` is the
// path the caller asked for, for the refusal's text.
Result<File> walk_folders(const Below& below, const std::vector<std::string>& folders, Access access,
                          const Path& shown) {
    // Links in the start's own path are followed. From here on each step is relative to a held
    // descriptor, so renaming a folder already opened does not change where the next step looks.
    int fd = ::open(below.walk.start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_failure();
    File held(fd);
    Path at = below.walk.start;
    std::vector<std::string> names = below.walk.names;
    // The names up to this depth lead to the user's folder, and those after it lie below. With
    // names {"a", "Docs"} and folders {"x"} the depth is 2, so index 1 is the user's folder and
    // index 2 is "x".
    const std::size_t user_folder_depth = names.size();
    // A drive root the shell's settings name is the user's folder itself.
    if (user_folder_depth == 0 && below.walk.redirected && access != Access::Read) {
        if (auto allowed = sim::check_user_may_create_in(held, at, shown); !allowed) return allowed.failure();
    }
    names.insert(names.end(), folders.begin(), folders.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& folder = names[i];
        // Never true when the depth is 0, which is why that case is checked before the loop.
        const bool user_folder = i + 1 == user_folder_depth;
        at /= folder;
        int next = ::openat(held.descriptor(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && access == Access::Create) {
            // A redirected folder that is missing is made only where the user could make it.
            if (user_folder && below.walk.redirected) {
                // The folder does not exist yet, so the question is asked of the parent, which
                // `held` still is at this point.
                if (auto allowed = sim::check_user_may_create_in(held, below.walk.start, shown); !allowed) {
                    return allowed.failure();
                }
            }
            // EEXIST means someone else made the entry since the open failed. That is accepted
            // because the openat below decides, again with O_NOFOLLOW, whether it is a real
            // folder.
            if (::mkdirat(held.descriptor(), folder.c_str(), 0755) != 0 && errno != EEXIST) return last_failure();
            next = ::openat(held.descriptor(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int err = errno;
            // With O_DIRECTORY set as well, a link can fail with ENOTDIR instead of ELOOP, so the
            // entry itself is looked at rather than the error code.
            if (is_link_at(held.descriptor(), folder)) return link_refused(shown, at);
            return os_failure(err);
        }
        // Closes the parent, so one folder is held at a time; the child is already open and no
        // longer needs it.
        held = File(next);
        // Asked once the user's folder is held, so the answer is about the very folder the rest of
        // the walk goes through. A folder just created is checked here as well.
        if (user_folder && below.walk.redirected && access != Access::Read) {
            if (auto allowed = sim::check_user_may_create_in(held, at, shown); !allowed) return allowed.failure();
        }
    }
    return held;
}

// The folder that holds the final name of `below`.
Result<File> hold_parent(const Below& below, const Path& shown, Access access) {
    // Access::Write does not create anything: a missing folder on the way fails with ENOENT, so
    // callers make the folders beforehand.
    return walk_folders(below, below.folders, access, shown);
}

// Opens a name in a held folder for reading: never through a link, never
// waiting on a pipe, and only a regular file with no other name (a second
// name may be another file's, one the user could never read).
Result<File> open_regular_at(const File& folder, const std::string& name, const Path& shown) {
    int fd = ::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP && is_link_at(folder.descriptor(), name)) return link_refused(shown, shown);
        if (err == ENXIO) return not_regular(shown);  // a socket
        return os_failure(err);
    }
    File file(fd);
    struct stat st {};
    // The checks ask the open descriptor, not the name, so they hold for the file that will be
    // read even if the name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0) return last_failure();
    if (!S_ISREG(st.st_mode)) return not_regular(shown);
    // A count of 0, for a file whose name was removed after the open, passes.
    if (st.st_nlink > 1) return hard_link_refused(shown);
    // Reads of a regular file never wait; later reads keep the usual mode.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_failure();
    return file;
}

// Opens a name in a held folder for writing with `flags` (O_CREAT and the
// access mode; never O_TRUNC, which would cut a file before it is checked):
// never through a link, never waiting on a pipe, and only a regular file with
// no other name.
Result<File> open_writable_at(const File& folder, const std::string& name, int flags, mode_t mode, const Path& shown) {
    // With O_CREAT a missing file is made here, before the checks, which a new regular file with
    // one name then passes.
    int fd = ::openat(folder.descriptor(), name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP && is_link_at(folder.descriptor(), name)) return link_refused(shown, shown);
        if (err == ENXIO) return not_regular(shown);  // a pipe nobody reads
        return os_failure(err);
    }
    File file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_failure();
    // A pipe opened with O_RDWR does not fail with ENXIO, so it is caught here.
    if (!S_ISREG(st.st_mode)) return not_regular(shown);
    if (st.st_nlink > 1) return hard_link_refused(shown);
    // The present flags are read first and only O_NONBLOCK is taken out, so the O_APPEND that
    // open_for_append asks for stays in force.
    int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) return last_failure();
    return file;
}

Result<File> open_writable(const Below& below, const Path& path, int flags, mode_t mode) {
    auto folder = hold_parent(below, path, Access::Write);
    if (!folder) return folder.failure();
    return open_writable_at(*folder, below.name, flags, mode, path);
}

// The folder at `path` held open: below the user's folders by the walk, else
// as the system opens it.
Result<File> hold_folder(const Path& path, bool create) {
    if (auto below = below_user_folder(path)) {
        auto folders = below->folders;
        // Here the final name is a folder too, so it joins the others and the walk opens it as its
        // last step.
        folders.push_back(below->name);
        return walk_folders(*below, folders, create ? Access::Create : Access::Read, path);
    }
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) return os_failure(ec.value());
    }
    // hold_parent_of passes an empty path for a bare file name, which means the current folder.
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_failure();
    return File(fd);
}

// The folder that holds `path`'s final name, and that name.
Result<std::pair<File, std::string>> hold_parent_of(const Path& path) {
    // Both ends of a move come through here with Access::Write, because taking a name out of a
    // folder changes that folder as much as adding one.
    if (auto below = below_user_folder(path)) {
        auto folder = hold_parent(*below, path, Access::Write);
        if (!folder) return folder.failure();
        return std::pair<File, std::string>{std::move(folder).value(), below->name};
    }
    auto folder = hold_folder(path.parent_path(), false);
    if (!folder) return folder.failure();
    return std::pair<File, std::string>{std::move(folder).value(), path.filename().string()};
}

// Renames between two held folders, then flushes the target's folder so the
// rename survives a power cut. A link at either name is moved or replaced
// itself, never followed: so a link planted at a file can be set aside or
// replaced by a good file. `replace` false never replaces a taken target.
Result<void> rename_held(const File& from_folder, const std::string& from, const File& to_folder, const std::string& to,
                         bool replace) {
    // With RENAME_NOREPLACE the kernel tests and renames in one step, so a target that appears at
    // the last moment gives EEXIST and is not overwritten. Either form fails with EXDEV when the
    // folders are on different file systems; nothing is copied instead.
    const int moved = replace ? ::renameat(from_folder.descriptor(), from.c_str(), to_folder.descriptor(), to.c_str())
                              : ::renameat2(from_folder.descriptor(), from.c_str(), to_folder.descriptor(), to.c_str(),
                                            RENAME_NOREPLACE);
    if (moved != 0) return last_failure();
    // When this fails the rename has already happened, so a failure from this function does not
    // prove that the file is still at its old name.
    if (::fsync(to_folder.descriptor()) != 0) return last_failure();
    return success();
}

// Each end is held by its own route, so one may lie below a user's folder and the other not. Both
// are held before the rename.
Result<void> move_between(const Path& from, const Path& to, bool replace) {
    auto source = hold_parent_of(from);
    if (!source) return source.failure();
    auto target = hold_parent_of(to);
    if (!target) return target.failure();
    return rename_held(source->first, source->second, target->first, target->second, replace);
}

// Refuses a link at the final name, unlike remove_entry_itself. The flag 0 makes unlinkat refuse
// folders.
Result<void> remove_held(const File& folder, const std::string& name, const Path& shown) {
    if (is_link_at(folder.descriptor(), name)) return link_refused(shown, shown);
    if (::unlinkat(folder.descriptor(), name.c_str(), 0) != 0) return last_failure();
    return success();
}

}  // namespace

std::string os_error_text(int code) {
    char buffer[256];
    // This is the GNU strerror_r, which returns the text and may leave `buffer` unused, so only
    // the returned pointer counts. ENOENT gives "No such file or directory (os error 2)".
    const char* message = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

// A code not listed gives Errc::none, which does not mean success; the number remains in os_code.
// ENOTDIR counts as not found because a file stands where the path needs a folder.
Errc errno_code(int code) {
    switch (code) {
    case ENOENT:
    case ENOTDIR: return Errc::not_found;
    case EEXIST: return Errc::already_exists;
    case EACCES:
    case EPERM:
    case EROFS: return Errc::access_denied;
    case ENOSPC:
    case EDQUOT: return Errc::no_space;
    case ETIMEDOUT: return Errc::timeout;
    case ECONNREFUSED: return Errc::refused;
    case EAGAIN:
    case EBUSY: return Errc::busy;
    case EFBIG: return Errc::too_large;
    case ECANCELED: return Errc::cancelled;
    default: return Errc::none;
    }
}

Error os_failure(int code) { return fail(errno_code(code), os_error_text(code), code); }

// By the common code, so that a failure of a simulated Windows facility
// (ERROR_PATH_NOT_FOUND, ERROR_ALREADY_EXISTS) answers as the system's own does.
bool is_already_exists(const Error& error) {
    return error.code.common() == Errc::already_exists || error.os_code == EEXIST;
}
// Compares the codes themselves, not common(), so an ordinary access_denied from the system does
// not count as a refusal.
bool is_refused_file(const Error& error) {
    return error.code == kLinkRefused || error.code == kHardLinkRefused || error.code == kNotRegularFile;
}
bool is_not_found(const Error& error) { return error.code.common() == Errc::not_found || error.os_code == ENOENT; }

// The other File is left with -1, so its destructor closes nothing. Without the self check,
// assigning a File to itself would close its descriptor and keep the dead number.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

// A failure to close is lost here; whoever needs to know calls close() first.
File::~File() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

Result<void> File::close() {
    // Given up before the close, so the destructor cannot close the same number again after it may
    // have been reused. A second close() finds -1 and succeeds.
    int fd = std::exchange(descriptor_, -1);
    // On Linux the descriptor is released even when close reports EINTR, so that is not a failure
    // and must not be retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_failure();
    return success();
}

Result<FileMetadata> file_metadata(const Path& path) {
    struct stat st {};
    // Follows links, so it describes the target, and a link to nothing gives not found.
    // link_metadata describes the link itself.
    if (::stat(path.c_str(), &st) != 0) return last_failure();
    return from_stat(st);
}

Result<FileMetadata> link_metadata(const Path& path) {
    if (auto r = sim::file_call_gate("GetFileAttributesExW", [&] { return path; }); !r) {
        // Windows' answers for a missing file or folder on the way.
        Error error = std::move(r).failure();
        // os_code stays as it was. 2 equals ENOENT, but 3 does not, so is_not_found relies on the
        // code set here for a missing folder.
        if (error.os_code == 2 || error.os_code == 3) error.code = Errc::not_found;
        return error;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_failure();
    return from_stat(st);
}

Result<std::vector<DirectoryEntry>> list_directory(const Path& path) {
    DIR* dir = nullptr;
    if (below_user_folder(path)) {
        auto folder = hold_folder(path, false);
        if (!folder) return folder.failure();
        // The listing owns a descriptor of its own.
        int fd = ::fcntl(folder->descriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return last_failure();
        dir = ::fdopendir(fd);
        if (dir == nullptr) {
            int err = errno;
            ::close(fd);
            return os_failure(err);
        }
    } else {
        dir = ::opendir(path.c_str());
    }
    if (dir == nullptr) return last_failure();
    std::vector<DirectoryEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and only a changed errno tells
        // them apart.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            int err = errno;
            ::closedir(dir);
            if (err != 0) return os_failure(err);
            return entries;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        DirectoryEntry out{path / std::string(name), std::nullopt};
        struct stat st {};
        // An entry that vanishes between readdir and this call stays in the list without metadata.
        // Links are described themselves, not their targets.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) out.metadata = from_stat(st);
        entries.push_back(std::move(out));
    }
}

// A folder that already exists is a success on both routes. Below the user's folders, a link on
// the way is refused.
Result<void> create_directories(const Path& path) {
    if (below_user_folder(path)) {
        auto folder = hold_folder(path, true);
        if (!folder) return folder.failure();
        return success();
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return os_failure(ec.value());
    return success();
}

// Below the user's folders a link at the final name is refused; elsewhere unlink removes the link
// itself.
Result<void> remove_file(const Path& path) {
    if (auto r = sim::file_call_gate("DeleteFileW", [&] { return path; }); !r) return r.failure();
    if (auto below = below_user_folder(path)) {
        auto folder = hold_parent(*below, path, Access::Write);
        if (!folder) return folder.failure();
        return remove_held(*folder, below->name, path);
    }
    if (::unlink(path.c_str()) != 0) return last_failure();
    return success();
}

// Differs from remove_file below the user's folders: a link at the final name is removed. A link
// among the folders leading there is still refused by the walk.
Result<void> remove_entry_itself(const Path& path) {
    if (auto r = sim::file_call_gate("DeleteFileW", [&] { return path; }); !r) return r.failure();
    if (auto below = below_user_folder(path)) {
        auto folder = hold_parent(*below, path, Access::Write);
        if (!folder) return folder.failure();
        if (::unlinkat(folder->descriptor(), below->name.c_str(), 0) != 0) return last_failure();
        return success();
    }
    if (::unlink(path.c_str()) != 0) return last_failure();
    return success();
}

Result<std::string> read_file(const Path& path) {
    auto file = open_for_reading(path);
    if (!file) return file.failure();
    // Asks a second gate: opening passed "CreateFileW", reading passes "ReadFile".
    return read_all(*file);
}

Result<File> open_for_reading(const Path& path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return path; }); !r) return r.failure();
    if (auto below = below_user_folder(path)) {
        auto folder = hold_parent(*below, path, Access::Read);
        if (!folder) return folder.failure();
        return open_regular_at(*folder, below->name, path);
    }
    // On this route links are followed and the kind of file is not checked;
    // open_regular_file_for_reading does check it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_failure();
    return File(fd);
}

Result<File> open_regular_file_for_reading(const Path& path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return path; }); !r) return r.failure();
    if (auto below = below_user_folder(path)) {
        auto folder = hold_parent(*below, path, Access::Read);
        if (!folder) return folder.failure();
        return open_regular_at(*folder, below->name, path);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A link at the final name fails here with ELOOP as an ordinary system failure, not with
    // kLinkRefused as it does below the user's folders.
    if (fd < 0) return errno == ENXIO ? not_regular(path) : last_failure();
    File file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_failure();
    if (!S_ISREG(st.st_mode)) return not_regular(path);
    // Reads of a regular file never wait; later reads keep the usual mode.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_failure();
    return file;
}

Result<std::string> read_all(File& file) { return read_up_to(file, UINT64_MAX); }

// Reads from the file's current position and stops at `limit` without saying whether more follows;
// a caller that must notice a longer file asks for one byte more than it allows. Bytes read before
// a failure are dropped.
Result<std::string> read_up_to(File& file, std::uint64_t limit) {
    // The path is handed over as a callable, so the lookup in /proc runs only if the gate calls
    // it.
    if (auto r = sim::file_call_gate("ReadFile", [&] { return path_of(file); }); !r) return r.failure();
    std::string content;
    char buffer[65536];
    for (;;) {
        // Cannot wrap, since no read asks for more than the room left. With a limit of 70,000 and
        // full reads, the first takes 65,536 bytes and the second at most 4,464.
        std::uint64_t room = limit - content.size();
        if (room == 0) return content;
        ssize_t n = ::read(file.descriptor(), buffer, room < sizeof buffer ? static_cast<std::size_t>(room) : sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_failure();
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

// The inode number is unique only within its device, so both are needed to tell two files apart.
// Size and times are those of the moment of the call; change_time also moves when only the mode or
// the owner changes.
Result<HandleIdentity> handle_identity(const File& file) {
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0) return last_failure();
    HandleIdentity id;
    id.file_id_low = static_cast<std::uint64_t>(st.st_ino);
    id.volume_serial = static_cast<std::uint64_t>(st.st_dev);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.last_write_time = to_file_time(st.st_mtim);
    id.change_time = to_file_time(st.st_ctim);
    return id;
}

Result<Path> handle_final_path(const File& file) {
    std::error_code ec;
    // For a file already removed, Linux adds " (deleted)" to this text, so the result need not
    // name an existing file.
    Path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.descriptor()), ec);
    if (ec) return os_failure(ec.value());
    return path;
}

Result<File> create_new_file(const Path& path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return path; }); !r) return r.failure();
    if (auto below = below_user_folder(path)) {
        auto folder = hold_parent(*below, path, Access::Write);
        if (!folder) return folder.failure();
        // O_EXCL fails with EEXIST on any taken name, even a link to nothing. What it opens is
        // therefore new, and the checks of open_writable_at are not needed.
        int fd = ::openat(folder->descriptor(), below->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return last_failure();
        return File(fd);
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return last_failure();
    return File(fd);
}

// O_APPEND puts each write at the current end of the file, also when another process has written
// in between.
Result<File> open_for_append(const Path& path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return path; }); !r) return r.failure();
    if (auto below = below_user_folder(path)) return open_writable(*below, path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return last_failure();
    return File(fd);
}

Result<File> open_for_overwrite(const Path& path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return path; }); !r) return r.failure();
    if (auto below = below_user_folder(path)) {
        auto file = open_writable(*below, path, O_WRONLY | O_CREAT, 0644);
        if (!file) return file;
        // Cut only after open_writable has checked the file, so a refused one keeps its content.
        if (::ftruncate(file->descriptor(), 0) != 0) return last_failure();
        return file;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return last_failure();
    return File(fd);
}

// The copy shares the file position, the status flags and any lock with the original, so seeking
// in one moves the other, and a lock lasts until it is released or both are closed.
Result<File> duplicate_file(const File& file) {
    int fd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return last_failure();
    return File(fd);
}

// One write may take only part of the bytes: if 4 of 10 are taken, the loop goes on with the other
// 6. After a failure, part of the content may already be in the file.
Result<void> write_all(File& file, std::string_view bytes) {
    if (auto r = sim::file_call_gate("WriteFile", [&] { return path_of(file); }); !r) return r.failure();
    while (!bytes.empty()) {
        ssize_t n = ::write(file.descriptor(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_failure();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return success();
}

// Covers the file's content, not its name in the folder; the renaming functions flush the folder
// for that.
Result<void> flush_to_disk(File& file) {
    if (auto r = sim::file_call_gate("FlushFileBuffers", [&] { return path_of(file); }); !r) return r.failure();
    if (::fsync(file.descriptor()) != 0) return last_failure();
    return success();
}

Result<void> seek_to(File& file, std::uint64_t offset) {
    if (::lseek(file.descriptor(), static_cast<off_t>(offset), SEEK_SET) < 0) return last_failure();
    return success();
}

Result<void> move_file_write_through(const Path& from, const Path& to) {
    if (auto r = sim::file_call_gate("MoveFileExW", [&] { return to; }); !r) return r.failure();
    // One end below a user's folder is enough to send both through held folders.
    if (below_user_folder(from) || below_user_folder(to)) return move_between(from, to, true);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_failure();
    // The rename itself must survive a power cut: flush the folder that holds it.
    return sync_directory(to.parent_path());
}

Result<void> move_file_no_replace_write_through(const Path& from, const Path& to) {
    if (auto r = sim::file_call_gate("MoveFileExW", [&] { return to; }); !r) return r.failure();
    // Uses held folders for every path, since rename() has no form that spares a taken target. A
    // taken one answers as is_already_exists.
    return move_between(from, to, false);
}

// Mind the order: the file to be replaced comes first here, while the move takes the source first.
// `replaced` need not exist.
Result<void> replace_file_write_through(const Path& replaced, const Path& replacement) {
    return move_file_write_through(replacement, replaced);
}

Result<Folder> create_and_open_folder(const Path& path) {
    auto folder = hold_folder(path, true);
    if (!folder) return folder.failure();
    // The functions that take a Folder act through its handle; they use the path only for the gate
    // and for error texts.
    return Folder(std::move(folder).value(), path);
}

Result<File> create_new_file_in(const Folder& folder, std::string_view name) {
    const Path path = folder.path() / std::string(name);
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return path; }); !r) return r.failure();
    // `name` is a view and need not end in a zero byte, so it is copied into a string that lives
    // until the call returns.
    int fd = ::openat(folder.handle().descriptor(), std::string(name).c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return last_failure();
    return File(fd);
}

namespace {

// The link itself when the last component is one; EACCES for anything that is
// neither a regular file nor (when `folders` allows it) a folder.
Result<File> open_entry_itself(const Path& path, int flags, bool folders) {
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    // O_PATH opens the link itself. Such a descriptor can be examined but not read, written or
    // locked. If ELOOP came from links earlier in the path, this open fails too.
    if (fd < 0 && errno == ELOOP) fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A folder opened for writing: refused as Windows refuses it.
        if (errno == EISDIR) return os_failure(EACCES);
        return last_failure();
    }
    File file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_failure();
    // Returned before the flags are touched, because F_SETFL fails on an O_PATH descriptor.
    if (S_ISLNK(st.st_mode)) return file;
    // Both callers pass false for `folders`, so a folder that opens for reading also ends here
    // with EACCES.
    if (!S_ISREG(st.st_mode) && !(folders && S_ISDIR(st.st_mode))) return os_failure(EACCES);
    if (!S_ISDIR(st.st_mode)) {
        int mode = ::fcntl(fd, F_GETFL);
        if (mode < 0 || ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) != 0) return last_failure();
    }
    return file;
}

}  // namespace

Result<File> open_entry_for_reading(const Path& path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return path; }); !r) return r.failure();
    // The result may stand for a link, so the caller finds out what it holds before reading from
    // it.
    return open_entry_itself(path, O_RDONLY, false);
}

Result<File> open_lock_file_entry(const Path& lock_path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return lock_path; }); !r) return r.failure();
    return open_entry_itself(lock_path, O_RDWR | O_CREAT, false);
}

Result<File> open_entry_for_attributes(const Path& path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return path; }); !r) return r.failure();
    // O_PATH needs no read permission on the entry and does not wait on a pipe. handle_identity
    // and handle_final_path work on the result; read_all does not.
    int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_failure();
    return File(fd);
}

Result<void> move_in_folder_write_through(const Folder& folder, std::string_view from, std::string_view to) {
    const Path target = folder.path() / std::string(to);
    if (auto r = sim::file_call_gate("MoveFileExW", [&] { return target; }); !r) return r.failure();
    // Both names are in the one held folder, so the flush in rename_held covers the old name as
    // well as the new. A taken target is replaced.
    return rename_held(folder.handle(), std::string(from), folder.handle(), std::string(to), true);
}

Result<void> remove_file_in(const Folder& folder, std::string_view name) {
    const Path path = folder.path() / std::string(name);
    if (auto r = sim::file_call_gate("DeleteFileW", [&] { return path; }); !r) return r.failure();
    return remove_held(folder.handle(), std::string(name), path);
}


// Opened for reading and writing because the write lock needs a writable descriptor. A missing
// file is created, readable by its owner only.
Result<File> open_lock_file(const Path& lock_path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return lock_path; }); !r) return r.failure();
    if (auto below = below_user_folder(lock_path)) return open_writable(*below, lock_path, O_RDWR | O_CREAT, 0600);
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return last_failure();
    return File(fd);
}

Result<File> open_existing_lock_file(const Path& lock_path) {
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return lock_path; }); !r) return r.failure();
    // Without O_CREAT a missing file gives not found and the mode is ignored.
    if (auto below = below_user_folder(lock_path)) return open_writable(*below, lock_path, O_RDWR, 0600);
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return last_failure();
    return File(fd);
}

// The lock belongs to the open file, not to the process, so two separate opens within one process
// also exclude each other. A byte held elsewhere comes back as a failure, normally EAGAIN, which
// maps to Errc::busy.
Result<void> try_lock_first_byte(const File& lock_file) {
    if (auto r = sim::file_call_gate("LockFile", [&] { return path_of(lock_file); }); !r) return r.failure();
    struct flock lock = first_byte_lock();
    if (::fcntl(lock_file.descriptor(), F_OFD_SETLK, &lock) != 0) return last_failure();
    return success();
}

// Succeeds too when the byte was not locked.
Result<void> unlock_first_byte(const File& lock_file) {
    struct flock lock = first_byte_lock();
    lock.l_type = F_UNLCK;
    if (::fcntl(lock_file.descriptor(), F_OFD_SETLK, &lock) != 0) return last_failure();
    return success();
}

// Has three outcomes: a failure, an empty optional when someone else holds the lock, and the lock
// itself. In the first two the opened file is closed on return, but a lock file that was created
// stays.
Result<std::optional<FileLock>> try_lock_file(const Path& lock_path) {
    auto file = open_lock_file(lock_path);
    if (!file) return file.failure();
    if (auto r = sim::file_call_gate("LockFile", [&] { return lock_path; }); !r) return r.failure();
    struct flock lock = first_byte_lock();
    if (::fcntl(file->descriptor(), F_OFD_SETLK, &lock) != 0) {
        // fcntl may report a lock held by another with either of these codes.
        if (errno == EAGAIN || errno == EACCES) return std::optional<FileLock>{};
        return last_failure();
    }
    // The lock goes when its open file is closed, so the File moves into the FileLock instead of
    // ending with this function.
    return std::optional<FileLock>{FileLock(std::move(file).value())};
}

Result<FileLock> lock_file_blocking(const Path& lock_path) {
    auto file = open_lock_file(lock_path);
    if (!file) return file.failure();
    if (auto r = sim::file_call_gate("LockFile", [&] { return lock_path; }); !r) return r.failure();
    struct flock lock = first_byte_lock();
    // Waits without a time limit, and the kernel does not detect deadlocks for this kind of lock.
    // A signal only interrupts the wait, so it starts again.
    while (::fcntl(file->descriptor(), F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR) return last_failure();
    }
    return FileLock(std::move(file).value());
}

}  // namespace pyrrox::platform
