// Where the simulated machine keeps the folders that the user's own programs
// can change: each user's roaming and local application data, Downloads and
// Documents, and the common application data. The file calls keep every path
// below one of them free of links (see platform/files.h).
#pragma once

#include <optional>

#include "platform/files.h"

namespace pyrrox::platform::sim {

// The user's folder that `path` lies below (an absolute, normalised path;
// the folder itself does not count), or none. Decided by the path's words
// alone, so it costs no read of the machine.
std::optional<Path> user_folder_containing(const Path& path);

}  // namespace pyrrox::platform::sim
