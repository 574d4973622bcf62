#pragma once

#include "vocabulary/result.h"
#include "platform/files.h"

namespace pyrrox::startup_recovery {

// The runtime data folder %APPDATA%\pyrrox-desktop\sing-box, created with its
// missing parents when absent.
Result<platform::Path> sing_box_data_dir();

}  // namespace pyrrox::startup_recovery
