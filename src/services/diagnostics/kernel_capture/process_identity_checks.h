// Whether a recorded process is still the one that was recorded: a pid alone
// may have been reused, so the creation time decides.
#pragma once

#include <cstdint>

#include "vocabulary/result.h"

namespace pyrrox::diagnostic_kernel_capture {

// This process's creation time (file-time count), or the identity query's text.
Result<std::uint64_t> current_process_identity();

// False when no process has `pid` or it has exited; otherwise whether its
// creation time is exactly `expected_creation_time`; the identity reader's
// code when the process cannot be read.
Result<bool> process_matches_identity(std::uint64_t expected_creation_time, std::uint32_t pid);

}  // namespace pyrrox::diagnostic_kernel_capture
