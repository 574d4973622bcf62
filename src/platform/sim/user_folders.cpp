#include "platform/sim/user_folders.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_security.h"
#include "platform/security.h"
#include "platform/security_descriptor.h"
#include "platform/sim/drive_map.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform::sim {
namespace {

// Below Users\<name>: the folders known_folder_path gives for that profile.
constexpr std::array<std::array<std::string_view, 2>, 4> kProfileFolders{{
    {"AppData", "Roaming"},
    {"AppData", "Local"},
    {"Downloads", ""},
    {"Documents", ""},
}};

std::vector<std::string> words_of(const Path& relative) {
    std::vector<std::string> words;
    for (const auto& word : relative) words.push_back(word.string());
    if (!words.empty() && words.back().empty()) words.pop_back();  // a trailing separator
    return words;
}

// The words of `path` below `folder`, when it lies strictly below it.
std::optional<std::vector<std::string>> words_below(const Path& path, const Path& folder) {
    const Path relative = path.lexically_relative(folder);
    if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || relative == ".") return std::nullopt;
    auto words = words_of(relative);
    if (words.empty()) return std::nullopt;
    return words;
}

std::optional<Path> normal_absolute(const Path& path) {
    std::error_code ec;
    Path out = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return std::nullopt;
    if (out.has_filename() == false && out != out.root_path()) out = out.parent_path();  // a trailing separator
    return out;
}

// The known folders the shell's settings put elsewhere, as this process
// resolved them on the machine at `machine`: each with the walk that reaches
// it.
struct Redirected {
    Path machine;
    Path folder;
    UserFolderWalk walk;
};

std::optional<Path> current_machine_root() {
    std::error_code ec;
    Path root = std::filesystem::absolute(machine_root(), ec).lexically_normal();
    if (ec) return std::nullopt;
    if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
    return root;
}

// Whether `folder` is the root of one of the machine's drives ("C:\", "Z:\"):
// a folder no user can replace, since nothing holds it.
bool is_drive_root(const Path& folder) { return windows_path(folder).size() == 3; }

// The machine's own stores below its root (its files, locks, keys and
// objects): never one of the user's folders, even below a drive root the
// shell's settings name.
bool is_machine_store(const Path& path, const Path& root) {
    auto below = words_below(path, root);
    if (!below) return false;
    const std::string& first = below->front();
    if (first == "locks" || first == "dpapi" || first == "objects") return true;
    return below->size() == 1 && first != "Users" && first != "ProgramData" && first != "drive_c";
}

std::mutex& redirected_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Redirected>& redirected_folders() {
    static auto* folders = new std::vector<Redirected>();  // read by threads that outlive static destruction
    return *folders;
}

// SIDs a token of this user holds without elevation besides the user's own.
constexpr std::array<std::string_view, 4> kUnelevatedGroups{"S-1-1-0", "S-1-5-11", "S-1-5-32-545", "S-1-5-4"};

constexpr std::uint32_t kFileAddFile = 0x2;
constexpr std::uint32_t kFileAddSubdirectory = 0x4;
constexpr std::uint32_t kInheritOnlyAce = 0x08;

// A file object's generic rights as the specific rights they stand for.
std::uint32_t mapped_file_rights(std::uint32_t mask) {
    if (mask & kGenericAll) mask |= kFileAllAccess;
    if (mask & kGenericWrite) mask |= 0x00120116;    // FILE_GENERIC_WRITE
    if (mask & kGenericRead) mask |= 0x00120089;     // FILE_GENERIC_READ
    if (mask & kGenericExecute) mask |= 0x001200A0;  // FILE_GENERIC_EXECUTE
    return mask;
}

// The access check of a token holding `sids` for `wanted`, over the DACL's
// entries in order: the first denial of a right not yet granted refuses.
bool dacl_grants(const Acl& dacl, const std::vector<std::string>& sids, std::uint32_t wanted) {
    std::uint32_t granted = 0;
    for (const Ace& ace : dacl.aces) {
        if (ace.flags & kInheritOnlyAce) continue;
        const std::string sid = sid_text(ace.sid);
        if (std::find(sids.begin(), sids.end(), sid) == sids.end()) continue;
        const std::uint32_t rights = mapped_file_rights(ace.mask) & wanted & ~granted;
        if (ace.type == kAccessDeniedAceType && rights != 0) return false;
        if (ace.type == kAccessAllowedAceType) granted |= rights;
        if ((granted & wanted) == wanted) return true;
    }
    return false;
}

}  // namespace

Path UserFolderWalk::user_folder() const {
    Path folder = start;
    for (const auto& name : names) folder /= name;
    return folder;
}

std::optional<UserFolderWalk> user_folder_walk(const Path& path) {
    if (!path.is_absolute()) return std::nullopt;
    const auto root = current_machine_root();
    if (!root || is_machine_store(path, *root)) return std::nullopt;
    // The longest redirected folder of this machine that holds the path.
    std::optional<UserFolderWalk> redirected;
    std::size_t redirected_depth = 0;
    {
        std::lock_guard lock(redirected_mutex());
        for (const auto& known : redirected_folders()) {
            if (known.machine != *root || !words_below(path, known.folder)) continue;
            const std::size_t depth = words_of(known.folder).size();
            if (!redirected || depth > redirected_depth) {
                redirected = known.walk;
                redirected_depth = depth;
            }
        }
    }
    // The profile's own folder or the common application data, when one holds
    // the path more closely than a redirected folder (a drive root holds them
    // all).
    std::optional<UserFolderWalk> own;
    if (auto below = words_below(path, *root)) {
        const std::vector<std::string>& words = *below;
        if (words.size() >= 2 && words[0] == "ProgramData") {
            own = UserFolderWalk{*root, {"ProgramData"}, false};
        } else if (words.size() >= 3 && words[0] == "Users") {
            for (const auto& folder : kProfileFolders) {
                const std::size_t depth = folder[1].empty() ? 1 : 2;
                if (words.size() <= 2 + depth || words[2] != folder[0] || (depth == 2 && words[3] != folder[1])) continue;
                UserFolderWalk walk{*root / words[0] / words[1], {words[2]}, false};
                if (depth == 2) walk.names.push_back(words[3]);
                own = std::move(walk);
                break;
            }
        }
    }
    if (own && (!redirected || words_of(own->user_folder()).size() > redirected_depth)) return own;
    return redirected;
}

void note_redirected_known_folder(const Path& folder, const Path& profile) {
    auto at = normal_absolute(folder);
    auto home = normal_absolute(profile);
    const auto root = current_machine_root();
    if (!at || !home || !root) return;
    UserFolderWalk walk;
    if (auto inside = words_below(*at, *home)) {
        // The profile holds it: the walk starts at the profile's folder.
        walk = UserFolderWalk{*home, *inside, false};
    } else if (is_drive_root(*at) || !at->has_parent_path() || *at == at->root_path()) {
        // A drive root is the walk's anchor itself: opened by its path, every
        // step below it without following a link.
        walk = UserFolderWalk{*at, {}, true};
    } else {
        walk = UserFolderWalk{at->parent_path(), {at->filename().string()}, true};
    }
    std::lock_guard lock(redirected_mutex());
    for (auto& known : redirected_folders()) {
        if (known.machine == *root && known.folder == *at) {
            known.walk = walk;
            return;
        }
    }
    redirected_folders().push_back({*root, *at, std::move(walk)});
}

Result<void> check_user_may_create_in(const File& folder, const Path& folder_path, const Path& shown) {
    const auto refused = [&] {
        return fail(kFolderNotWritableByUser, "refused " + shown.string() + ": " + folder_path.string() +
                                                  " is redirected outside the profile and does not let this user "
                                                  "create files there without elevation");
    };
    auto descriptor = get_file_security_info(folder, kDaclSecurityInformation);
    if (!descriptor) return descriptor.failure();
    if (!*descriptor) return refused();
    auto dacl = get_security_descriptor_dacl(**descriptor);
    if (!dacl) return dacl.failure();
    if (!dacl->present || dacl->acl == nullptr) return success();  // no DACL, or a null one: everyone may
    auto user = current_user_sid_string();
    if (!user) return user.failure();
    std::vector<std::string> sids{*user};
    for (std::string_view group : kUnelevatedGroups) sids.emplace_back(group);
    if (!dacl_grants(*dacl->acl, sids, kFileAddFile | kFileAddSubdirectory)) return refused();
    return success();
}

}  // namespace pyrrox::platform::sim
