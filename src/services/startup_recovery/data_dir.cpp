/*
 * Builds the sing-box config path by adding a fixed file name to the runtime data folder, passing
 * on that folder's failure.
 */
#include "services/startup_recovery/data_dir.h"

#include "foundation/app_paths.h"

namespace pyrrox::startup_recovery {

Result<platform::Path> sing_box_data_dir() { return app_paths::runtime_data_folder(); }

Result<platform::Path> sing_box_config_path() {
    auto folder = sing_box_data_dir();
    if (!folder) return folder.failure();
    return *folder / "sing-box-config.json";
}

}  // namespace pyrrox::startup_recovery
