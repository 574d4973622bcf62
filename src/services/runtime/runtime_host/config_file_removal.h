// When a runtime session ends, the files written for its last kernel start no
// longer describe a running kernel: the kernel configuration, the copy of it
// the kernel ran (in the elevated side's private folder), the selected-node
// file, and the configuration the former product line kept in its own folder.
#pragma once

#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

// Removes them in that order. A file whose metadata cannot be read (a missing
// one above all) is passed by; a failed deletion ends the run with the
// system's text, leaving the later files as they are. Callers ignore the
// outcome: a file that could not go stays where it is.
Result<void> remove_runtime_config_files();

}  // namespace pyrrox::runtime_host
