#include "platform/known_folders.h"

#include "platform/sim/machine_store.h"

namespace pyrrox::platform {

Result<Path> known_folder_path(KnownFolder folder) {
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
