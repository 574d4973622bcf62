// The files a kernel start writes for its connection: the kernel
// configuration (it holds the node's credentials), the copy of it the kernel
// ran in the elevated side's private folder, the selected-node file, and the
// configuration the former product line kept in its own folder. None of them
// describes anything once no kernel of the installation runs.
#pragma once

#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

// Removes them in that order. A file whose metadata cannot be read (a missing
// one above all) is passed by; a failed deletion ends the run with the
// system's text, leaving the later files as they are.
Result<void> remove_kernel_connection_files();

}  // namespace pyrrox::kernel_launch
