// The Windows shell's program start.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace pyrrox::platform {

// ShellExecuteW(nullptr, "runas", file, parameters, nullptr, SW_SHOWNORMAL).
// The result follows the shell: above 32 when the program was started, else an
// error code (2 file not found, 5 access denied: also a declined elevation prompt).
// Does not wait for the new process.
std::intptr_t shell_execute_runas(const Path& file, const std::string& parameters);

}  // namespace pyrrox::platform
