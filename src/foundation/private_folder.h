// The folder only the elevated side can change, %ProgramData%\pyrrox-desktop\kernel:
// the copy of the configuration the kernel runs, the adapters the driver kept
// and the copy of the runtime intent the client's own elevated processes
// wrote live there. Any program of the user can write the user's folders; only
// what is in here is known to come from an elevated process of the client.
#pragma once

#include <string_view>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::private_folder {

// Owner Administrators; a protected DACL allowing everything to SYSTEM and
// Administrators only, inherited by what is made inside.
inline constexpr std::string_view kPrivateFolderDescriptor = "O:BAD:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)";

// The folder, made ready: created with the descriptor (its parent as an
// ordinary folder), or, when it exists, required to be a plain folder (no
// link) and given the descriptor again when its owner or DACL differ; the
// read-back must then show it. "kernel configuration folder is not a plain
// folder: <path>", "kernel configuration folder is not private: <path>", or
// the failing call's text.
Result<platform::Path> prepare_private_folder();

// Whether the folder exists as a plain folder that only SYSTEM and
// Administrators can change; nothing is created or changed.
Result<bool> private_folder_is_ready();

}  // namespace pyrrox::private_folder
