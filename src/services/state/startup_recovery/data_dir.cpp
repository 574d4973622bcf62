#include "services/state/startup_recovery/data_dir.h"

#include "foundation/app_paths.h"

namespace pyrrox::startup_recovery {

Result<platform::Path> sing_box_data_dir() { return app_paths::runtime_data_folder(); }

}  // namespace pyrrox::startup_recovery
