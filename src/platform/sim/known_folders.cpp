// The simulated user's known folders: the profile's own, unless the shell's
// settings put one elsewhere, as SHGetKnownFolderPath reads them (the value of
// the folder in HKCU\...\Explorer\User Shell Folders, "%USERPROFILE%"
// expanded). A folder put outside the profile becomes one of the user's
// folders for this process's file calls.
#include "platform/known_folders.h"

#include "platform/registry.h"
#include "platform/sim/drive_map.h"
#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/registry_store.h"
#include "platform/sim/user_folders.h"
#include "platform/win32_error.h"

namespace pyrrox::platform {
namespace {

constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::string_view folder_id_name(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::RoamingAppData: return "RoamingAppData";
        case KnownFolder::LocalAppData: return "LocalAppData";
        case KnownFolder::Downloads: return "Downloads";
        case KnownFolder::Documents: return "Documents";
        case KnownFolder::ProgramData: return "ProgramData";
    }
    return "";
}

// The folder's value name under User Shell Folders.
std::string_view shell_folder_value(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::RoamingAppData: return "AppData";
        case KnownFolder::LocalAppData: return "Local AppData";
        case KnownFolder::Downloads: return "{374DE290-123F-4565-9164-39C4925E467B}";
        case KnownFolder::Documents: return "Personal";
        case KnownFolder::ProgramData: break;
    }
    return "";
}

Path default_folder(KnownFolder folder, const Path& profile) {
    switch (folder) {
        case KnownFolder::RoamingAppData: return profile / "AppData" / "Roaming";
        case KnownFolder::LocalAppData: return profile / "AppData" / "Local";
        case KnownFolder::Downloads: return profile / "Downloads";
        case KnownFolder::Documents: return profile / "Documents";
        case KnownFolder::ProgramData: break;
    }
    return {};
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// "%USERPROFILE%" (any letter case) replaced by the profile's Windows text.
std::string expanded(std::string text, const std::string& profile) {
    constexpr std::string_view kVariable = "%USERPROFILE%";
    for (std::size_t at = 0; at + kVariable.size() <= text.size();) {
        if (equal_ignoring_case(std::string_view(text).substr(at, kVariable.size()), kVariable)) {
            text.replace(at, kVariable.size(), profile);
            at += profile.size();
        } else {
            ++at;
        }
    }
    return text;
}

// The folder the shell's settings name, or none when they keep the default.
Result<std::optional<Path>> redirected_folder(KnownFolder folder, const Path& profile) {
    auto value = sim::stored_registry_value(RegistryHive::CurrentUser, kUserShellFolders,
                                            std::string(shell_folder_value(folder)));
    if (!value || (value->type != RegistryType::Sz && value->type != RegistryType::ExpandSz)) {
        return std::optional<Path>{};
    }
    auto path = sim::linux_path(expanded(value->text, sim::windows_path(profile)));
    if (!path) return win32_error(kErrorPathNotFound);
    Path normal = path->lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    if (normal == default_folder(folder, profile).lexically_normal()) return std::optional<Path>{};
    return std::optional<Path>{normal};
}

}  // namespace

Result<Path> known_folder_path(KnownFolder folder) {
    if (auto passage = sim::enter_plain_call("SHGetKnownFolderPath", folder_id_name(folder)); !passage) {
        return passage.failure();
    }
    if (folder == KnownFolder::ProgramData) {
        if (auto r = sim::ensure_machine(); !r) return r.failure();
        return sim::machine_root() / "ProgramData";
    }
    auto profile = sim::user_profile_folder();
    if (!profile) return profile.failure();
    auto redirected = redirected_folder(folder, *profile);
    if (!redirected) return redirected.failure();
    if (*redirected) {
        sim::note_redirected_known_folder(**redirected, *profile);
        return **redirected;
    }
    return default_folder(folder, *profile);
}

}  // namespace pyrrox::platform
