// The current user's known folders.
#pragma once

#include "vocabulary/result.h"
#include "platform/files.h"

namespace pyrrox::platform {

enum class KnownFolder { RoamingAppData, LocalAppData, ProgramData, Downloads, Documents };

// The folder's path; a failure when the system cannot tell it.
Result<Path> known_folder_path(KnownFolder folder);

}  // namespace pyrrox::platform
