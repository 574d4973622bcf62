#include "platform/known_folders.h"

#include "platform/sim/faults.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::platform {
namespace {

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
    switch (folder) {
        case KnownFolder::RoamingAppData: return *profile / "AppData" / "Roaming";
        case KnownFolder::LocalAppData: return *profile / "AppData" / "Local";
        case KnownFolder::Downloads: return *profile / "Downloads";
        case KnownFolder::Documents: return *profile / "Documents";
        case KnownFolder::ProgramData: break;
    }
    return fail("unknown known folder");
}

}  // namespace pyrrox::platform
