// The simulated machine's drives: "C:" is the folder drive_c below the machine
// root, "Z:" the Linux root for every other path. Windows paths map back to
// Linux paths, a component matched without regard to ASCII case when no entry
// has the exact name.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

// "C:\Tools\App.exe" for <root>/drive_c/Tools/App.exe, "Z:\usr\bin\env" for
// /usr/bin/env. The path is taken as it is (make it canonical first for links).
std::string windows_path(const Path& linux_path);
// The Linux path of a Windows path on C: or Z: ("C:\", "c:/x", "\\?\C:\x").
// Fails for other drives and relative paths.
Result<Path> linux_path(std::string_view windows_path);

}  // namespace pyrrox::platform::sim
