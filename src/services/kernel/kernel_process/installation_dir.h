// The installation folder: the folder of the running executable, which holds
// the kernel (in "binaries" or beside it). A process may point it elsewhere,
// as tests do to install into a temporary folder.
#pragma once

#include <optional>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// The override when one is set, else the running executable's folder: the
// system's error when the executable's path cannot be learnt,
// "current installation directory unavailable" when it has no parent.
Result<platform::Path> current_installation_dir();

// Points this process at another installation folder; nothing goes back to the
// executable's. Never read from the environment or any file: the folder decides
// which processes count as this installation's kernels.
void set_installation_dir(std::optional<platform::Path> dir);

}  // namespace pyrrox::kernel_process
