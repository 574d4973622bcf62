// When a runtime session ends, the files written for its last kernel start no
// longer describe a running kernel: the kernel configuration, the copy of it
// the kernel ran (in the elevated side's private folder), the selected-node
// file, and the configuration the former product line kept in its own folder
// (`kernel_launch::remove_kernel_connection_files`).
#pragma once

#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

// Removes every one of them (a missing one is passed by; the private copy
// stays while the kernel's adapter it names is there); fails with each
// failed deletion's text, joined with "; ". Callers ignore the outcome: a file
// that could not go stays where it is.
Result<void> remove_runtime_config_files();

}  // namespace pyrrox::runtime_host
