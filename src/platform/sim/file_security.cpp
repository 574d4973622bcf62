// The security of the machine's files and folders: the descriptor a folder was
// created with, or was given later, kept in file-security.json by the path's
// lower-case text with the entry it was given to (the inode, with the inode's
// generation and birth time: Linux gives a freed inode number out again at
// once). A path without a record, or whose entry is another by now (removed
// and made again some other way), has what Windows hands down when an entry
// is made: the inheritable entries of its folder's descriptor (recorded, or
// handed down in turn), owned by the user. The common application data folder
// is as Windows sets it up: SYSTEM and Administrators allowed everything,
// Users allowed to read everything below it and to create files and folders,
// their creator allowed everything on those. The folders Windows secures when
// it is set up (the drive root, Windows, Program Files, ProgramData, another
// account's profile) are recorded so when the machine is made. Below no
// recorded folder and not below the common one, an entry has the descriptor an ordinary folder of the
// user's inherits: owned by the user, SYSTEM, Administrators and the user
// allowed everything. Nothing here is enforced on the Linux files beneath;
// the record is what the calls read back.
#include "platform/file_security.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/security.h"
#include "platform/sim/default_file_security.h"
#include "platform/sim/faults.h"
#include "platform/sim/drive_map.h"
#include "platform/sim/machine_store.h"
#include "platform/win32_error.h"

namespace pyrrox::platform {
namespace {

constexpr const char* kFileSecurityStore = "file-security";
constexpr std::uint32_t kNameTaken = 183;  // ERROR_ALREADY_EXISTS

std::string security_key_of(const Path& path) {
    std::error_code ec;
    std::string text = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// The entry itself, a link not followed; nothing when the name is free.
std::optional<std::uint64_t> entry_inode_of(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_ino);
}

// Which entry a name or handle stands for. The generation is 0 where the file
// system keeps none or the entry cannot be opened (a link), the birth time 0
// where it keeps none.
struct EntryIdentity {
    std::uint64_t inode = 0;
    std::uint64_t generation = 0;
    std::int64_t born_ns = 0;
};

// `dirfd` and `name` as statx takes them; `reopen` a name that opens the same entry.
std::optional<EntryIdentity> identity_at(int dirfd, const char* name, int flags, const char* reopen, int open_flags) {
    struct statx sx {};
    if (::statx(dirfd, name, flags, STATX_INO | STATX_BTIME, &sx) != 0) return std::nullopt;
    EntryIdentity identity;
    identity.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        identity.born_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    }
    const int fd = ::open(reopen, open_flags | O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        unsigned int generation = 0;
        if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) identity.generation = generation;
        ::close(fd);
    }
    return identity;
}

std::optional<EntryIdentity> entry_identity_of(const Path& path) {
    return identity_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, path.c_str(), O_NOFOLLOW);
}

std::optional<EntryIdentity> entry_identity_of(const File& file) {
    const std::string reopen = "/proc/self/fd/" + std::to_string(file.descriptor());
    return identity_at(file.descriptor(), "", AT_EMPTY_PATH, reopen.c_str(), 0);
}

// NTFS's file index carries a sequence number above the record's own, so a
// record used again for a new file gets a new index. Linux hands a freed inode
// number out again at once (a folder removed and made again at the same name
// gets its number back): the index carries the inode's generation, else its
// birth time folded to 32 bits, in its high half over the inode number.
std::uint64_t file_index_of(const struct stat& st, const std::optional<EntryIdentity>& identity) {
    const auto inode = static_cast<std::uint64_t>(st.st_ino);
    if (!identity || identity->inode != inode) return inode;
    std::uint64_t life = identity->generation;
    if (life == 0) {
        const auto born = static_cast<std::uint64_t>(identity->born_ns);
        life = (born ^ (born >> 32)) & 0xFFFFFFFFu;
    }
    return inode ^ (life << 32);
}

Result<SecurityDescriptor> inherited_descriptor() {
    auto sid = current_user_sid_string();
    if (!sid) return sid.failure();
    auto parsed = parse_security_descriptor("O:" + *sid + "D:(A;OICIID;GA;;;SY)(A;OICIID;GA;;;BA)(A;OICIID;GA;;;" + *sid + ")");
    if (!parsed) return win32_error(1338);
    return *parsed;
}

// The common application data folder as Windows sets it up; CREATOR OWNER
// (S-1-3-0) stands for whoever creates an entry below it.
constexpr const char* kCommonDataDescriptor =
    "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;S-1-3-0)(A;OICI;0x1200a9;;;BU)(A;CI;0x100116;;;BU)";
constexpr std::uint8_t kObjectInherit = 0x1, kContainerInherit = 0x2, kNoPropagate = 0x4, kInheritOnly = 0x8,
                       kInherited = 0x10;

bool is_creator_owner(const Sid& sid) { return sid_text(sid) == "S-1-3-0"; }

// What an entry made in a folder with `parent` receives from it, as Windows
// hands the folder's inheritable entries down: a file those meant for
// objects, a folder those meant for containers (and keeps passing on what is
// not stopped), CREATOR OWNER becoming the entry's owner.
SecurityDescriptor handed_down(const SecurityDescriptor& parent, bool folder, const Sid& owner) {
    SecurityDescriptor out;
    out.owner = owner;
    out.control |= kSeDaclPresent;
    Acl acl;
    auto add = [&](Ace ace, std::uint8_t flags) {
        ace.flags = static_cast<std::uint8_t>(flags | kInherited);
        acl.aces.push_back(std::move(ace));
    };
    for (const Ace& ace : parent.dacl ? parent.dacl->aces : std::vector<Ace>{}) {
        const std::uint8_t flags = ace.flags;
        const bool to_objects = flags & kObjectInherit, to_containers = flags & kContainerInherit;
        if (!folder) {
            if (!to_objects) continue;
            Ace effective = ace;
            if (is_creator_owner(effective.sid)) effective.sid = owner;
            add(std::move(effective), 0);
            continue;
        }
        if (!to_objects && !to_containers) continue;
        const std::uint8_t passed_on = (flags & kNoPropagate) ? 0 : (flags & (kObjectInherit | kContainerInherit));
        if (to_containers) {
            Ace effective = ace;
            if (is_creator_owner(effective.sid)) {
                effective.sid = owner;
                add(std::move(effective), 0);
                if (passed_on) add(ace, static_cast<std::uint8_t>(passed_on | kInheritOnly));
            } else {
                add(std::move(effective), passed_on);
            }
        } else if (passed_on) {
            add(ace, static_cast<std::uint8_t>(passed_on | kInheritOnly));
        }
    }
    out.dacl = std::move(acl);
    return out;
}

bool is_directory_entry(const Path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The descriptor recorded for the entry, or handed down from the recorded
// folders above it (or the common application data folder); nothing when
// neither stands above it.
std::optional<SecurityDescriptor> descriptor_at(const nlohmann::json& store, const Path& path,
                                                const EntryIdentity& identity, const Path& common_data) {
    auto entry = store.find(security_key_of(path));
    if (entry != store.end() && entry->is_object() && entry->value("inode", std::uint64_t{0}) == identity.inode &&
        entry->value("generation", std::uint64_t{0}) == identity.generation &&
        entry->value("born", std::int64_t{0}) == identity.born_ns) {
        if (auto parsed = parse_security_descriptor(entry->value("sddl", ""))) return *parsed;
    }
    if (security_key_of(path) == security_key_of(common_data)) return parse_security_descriptor(kCommonDataDescriptor);
    const Path parent = path.parent_path();
    if (parent.empty() || parent == path) return std::nullopt;
    auto parent_identity = entry_identity_of(parent);
    if (!parent_identity) return std::nullopt;
    auto above = descriptor_at(store, parent, *parent_identity, common_data);
    if (!above) return std::nullopt;
    auto sid = current_user_sid_string();
    auto owner = sid ? parse_security_descriptor("O:" + *sid) : std::nullopt;
    if (!owner || !owner->owner) return std::nullopt;
    return handed_down(*above, is_directory_entry(path), *owner->owner);
}

// The descriptor the path has now.
Result<SecurityDescriptor> current_descriptor(const Path& path, const EntryIdentity& identity) {
    auto store = sim::read_store(kFileSecurityStore);
    if (!store) return store.failure();
    std::error_code ec;
    Path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) absolute = path;
    // "/a/b/" is the entry "/a/b".
    while (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    if (auto kept = descriptor_at(*store, absolute, identity, sim::machine_root() / "ProgramData")) {
        return *kept;
    }
    return inherited_descriptor();
}

nlohmann::json security_record(const EntryIdentity& identity, const SecurityDescriptor& descriptor) {
    return {{"inode", identity.inode},
            {"generation", identity.generation},
            {"born", identity.born_ns},
            {"sddl", security_descriptor_to_sddl(descriptor)}};
}

Result<void> record_descriptor(const Path& path, const EntryIdentity& identity, const SecurityDescriptor& descriptor) {
    auto written = sim::update_store(kFileSecurityStore, [&](nlohmann::json& store) {
        store[security_key_of(path)] = security_record(identity, descriptor);
    });
    if (!written) return written.failure();
    return success();
}

SecurityDescriptorPtr descriptor_parts(const SecurityDescriptor& kept, std::uint32_t information) {
    auto out = std::make_unique<SecurityDescriptor>();
    if (information & kOwnerSecurityInformation) out->owner = kept.owner;
    if (information & kDaclSecurityInformation) {
        out->control |= kept.control & (kSeDaclPresent | kSeDaclProtected);
        out->dacl = kept.dacl;
    }
    return out;
}

Result<void> apply_descriptor_parts(const Path& path, const EntryIdentity& identity, std::uint32_t information,
                                    const Sid* owner, const Acl* dacl) {
    auto kept = current_descriptor(path, identity);
    if (!kept) return kept.failure();
    if ((information & kOwnerSecurityInformation) && owner) kept->owner = *owner;
    if (information & kDaclSecurityInformation) {
        kept->control |= kSeDaclPresent;
        kept->dacl = dacl ? std::optional<Acl>(*dacl) : std::nullopt;
    }
    if (information & kProtectedDaclSecurityInformation) kept->control |= kSeDaclProtected;
    if (information & kUnprotectedDaclSecurityInformation) {
        kept->control &= static_cast<std::uint16_t>(~kSeDaclProtected);
    }
    return record_descriptor(path, identity, *kept);
}

// The entry a security handle holds: its path (the link itself for a link)
// and the entry itself, both as the handle sees them now.
struct HeldEntry {
    Path path;
    EntryIdentity identity;
};

Result<HeldEntry> held_entry_of(const File& file) {
    if (!file.is_open()) return win32_error(kErrorInvalidHandle);
    auto identity = entry_identity_of(file);
    if (!identity) return win32_error(kErrorInvalidHandle);
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.descriptor()), ec);
    if (ec) return win32_error(kErrorInvalidHandle);
    return HeldEntry{path, *identity};
}

// Windows' default access lists (TrustedInstaller is
// S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464). The
// drive's root: users read everything and may make folders, not files, in
// the root itself; whoever is signed in may change what is made below it.
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kDriveRootDacl =
    "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;0x1301bf;;;AU)(A;;0x4;;;AU)";
// Windows and Program Files: TrustedInstaller owns them, SYSTEM and
// Administrators may change them, users read and run what is there.
constexpr const char* kSystemFolderDacl =
    "(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
    "(A;OICIIO;0xa0000000;;;BU)(A;OICIIO;GA;;;S-1-3-0)";

}  // namespace

namespace sim {

Result<nlohmann::json> make_default_secured_folders(const Path& root, const std::string& user_sid) {
    const std::size_t rid = user_sid.rfind('-');
    if (rid == std::string::npos) return fail("simulated machine user SID " + user_sid + " has no RID");
    const std::string other_sid = user_sid.substr(0, rid) + "-1002";
    const std::string system_folder = std::string("O:") + kTrustedInstaller + "D:P(A;;FA;;;" + kTrustedInstaller +
                                      ")(A;CIIO;GA;;;" + kTrustedInstaller + ")" + kSystemFolderDacl;
    const Path drive = root / "drive_c";
    const Path other = root / "Users" / kOtherAccountName;
    const std::vector<std::pair<Path, std::string>> secured = {
        {drive, std::string("O:") + kTrustedInstaller + kDriveRootDacl},
        {drive / "Windows", system_folder},
        {drive / "Program Files", system_folder},
        // As the common application data folder.
        {drive / "ProgramData", kCommonDataDescriptor},
        // Another account's profile gives this user nothing.
        {other, "O:" + other_sid + "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + other_sid + ")"},
    };
    for (const Path& folder : {drive / "Windows", drive / "Program Files", drive / "ProgramData", other / "Downloads",
                               other / "Documents", other / "AppData" / "Roaming", other / "AppData" / "Local"}) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
    }
    nlohmann::json store = nlohmann::json::object();
    for (const auto& [folder, sddl] : secured) {
        auto identity = entry_identity_of(folder);
        auto descriptor = parse_security_descriptor(sddl);
        if (!identity || !descriptor) return fail("cannot record the security of " + folder.string());
        store[security_key_of(folder)] = security_record(*identity, *descriptor);
    }
    return store;
}

}  // namespace sim

Result<void> create_directory_with_descriptor(const Path& path, const SecurityDescriptor& descriptor) {
    auto passage = sim::enter_plain_call("CreateDirectoryW", security_key_of(path));
    if (!passage) return passage.failure();
    if (entry_inode_of(path)) return win32_error(kNameTaken);
    if (!path.has_parent_path() || !entry_inode_of(path.parent_path())) return win32_error(kErrorPathNotFound);
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST) return win32_error(kNameTaken);
        if (errno == ENOENT || errno == ENOTDIR) return win32_error(kErrorPathNotFound);
        return os_failure(errno);
    }
    SecurityDescriptor kept = descriptor;
    if (!kept.owner) {
        auto sid = current_user_sid_string();
        if (!sid) return sid.failure();
        auto owner = parse_security_descriptor("O:" + *sid);
        if (owner) kept.owner = owner->owner;
    }
    auto identity = entry_identity_of(path);
    if (!identity) return win32_error(kErrorPathNotFound);
    return record_descriptor(path, *identity, kept);
}

Result<void> create_new_directory(const Path& path) {
    auto passage = sim::enter_plain_call("CreateDirectoryW", security_key_of(path));
    if (!passage) return passage.failure();
    if (entry_inode_of(path)) return win32_error(kNameTaken);
    if (!path.has_parent_path() || !entry_inode_of(path.parent_path())) return win32_error(kErrorPathNotFound);
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST) return win32_error(kNameTaken);
        if (errno == ENOENT || errno == ENOTDIR) return win32_error(kErrorPathNotFound);
        return os_failure(errno);
    }
    return success();
}

Result<SecurityDescriptorPtr> get_named_security_info(const Path& path, std::uint32_t information) {
    auto passage = sim::enter_plain_call("GetNamedSecurityInfoW", security_key_of(path));
    if (!passage) return passage.failure();
    auto identity = entry_identity_of(path);
    if (!identity) return win32_error(kErrorFileNotFound);
    auto kept = current_descriptor(path, *identity);
    if (!kept) return kept.failure();
    return descriptor_parts(*kept, information);
}

Result<void> set_named_security_info(const Path& path, std::uint32_t information, const Sid* owner, const Acl* dacl) {
    return sim::gated_change("SetNamedSecurityInfoW", security_key_of(path), [&]() -> Result<void> {
        auto identity = entry_identity_of(path);
        if (!identity) return win32_error(kErrorFileNotFound);
        return apply_descriptor_parts(path, *identity, information, owner, dacl);
    });
}

std::string windows_path_text(const Path& path) { return sim::windows_path(path); }

Result<Path> path_from_windows_text(std::string_view windows_path) { return sim::linux_path(windows_path); }

Result<File> open_entry_for_security(std::string_view windows_path) {
    auto mapped = sim::linux_path(windows_path);
    if (!mapped) return win32_error(kErrorPathNotFound);
    if (auto r = sim::file_call_gate("CreateFileW", [&] { return *mapped; }); !r) return r.failure();
    int fd = ::open(mapped->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return win32_error(mapped->has_parent_path() && entry_inode_of(mapped->parent_path()) ? kErrorFileNotFound
                                                                                                 : kErrorPathNotFound);
        }
        if (errno == ENOTDIR) return win32_error(kErrorPathNotFound);
        return win32_error(kErrorAccessDenied);
    }
    return File(fd);
}

Result<std::uint32_t> file_attributes_by_handle(const File& file) {
    auto passage = sim::enter_plain_call("GetFileInformationByHandle");
    if (!passage) return passage.failure();
    if (!file.is_open()) return win32_error(kErrorInvalidHandle);
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0) return win32_error(kErrorInvalidHandle);
    std::uint32_t attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
        struct stat target {};
        auto held = held_entry_of(file);
        if (held && ::stat(held->path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= 0x10;
    } else if (S_ISDIR(st.st_mode)) {
        attributes |= 0x10;  // FILE_ATTRIBUTE_DIRECTORY
    }
    return attributes == 0 ? 0x80u : attributes;  // FILE_ATTRIBUTE_NORMAL
}

Result<ByHandleFileInformation> file_information_by_handle(const File& file) {
    auto attributes = file_attributes_by_handle(file);
    if (!attributes) return attributes.failure();
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0) return win32_error(kErrorInvalidHandle);
    ByHandleFileInformation information;
    information.attributes = *attributes;
    // The device number stands for the volume serial; both name the volume.
    information.volume_serial = static_cast<std::uint32_t>(st.st_dev);
    // Only a file or a folder is opened again for its generation: never a device.
    const bool plain = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
    information.file_index = file_index_of(st, plain ? entry_identity_of(file) : std::nullopt);
    information.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return information;
}

Result<SecurityDescriptorPtr> get_file_security_info(const File& file, std::uint32_t information) {
    auto held = held_entry_of(file);
    if (!held) return held.failure();
    auto passage = sim::enter_plain_call("GetSecurityInfo", security_key_of(held->path));
    if (!passage) return passage.failure();
    if (passage->is(sim::FaultKind::NoTable)) return SecurityDescriptorPtr{};
    auto kept = current_descriptor(held->path, held->identity);
    if (!kept) return kept.failure();
    return descriptor_parts(*kept, information);
}

Result<void> set_file_security_info(const File& file, std::uint32_t information, const Sid* owner, const Acl* dacl) {
    auto held = held_entry_of(file);
    if (!held) return held.failure();
    return sim::gated_change("SetSecurityInfo", security_key_of(held->path), [&]() -> Result<void> {
        return apply_descriptor_parts(held->path, held->identity, information, owner, dacl);
    });
}

}  // namespace pyrrox::platform
