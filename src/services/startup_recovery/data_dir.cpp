#include "services/startup_recovery/data_dir.h"

#include "platform/known_folders.h"

namespace pyrrox::startup_recovery {

Result<platform::Path> sing_box_data_dir() {
    auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    if (!roaming) return fail("config directory not available");
    platform::Path folder = *roaming / "pyrrox-desktop" / "sing-box";
    if (!platform::file_metadata(folder)) {
        if (auto r = platform::create_directories(folder); !r) return r.failure();
    }
    return folder;
}

}  // namespace pyrrox::startup_recovery
