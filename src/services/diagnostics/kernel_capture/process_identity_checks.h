// Whether a recorded process is still the one that was recorded: a pid alone
// may have been reused, so the creation time decides.
#pragma once

#include <cstdint>

#include "services/state/startup_recovery/process_identity.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_kernel_capture {

// This process's creation time (file-time count), or the identity query's text.
Result<std::uint64_t> current_process_identity();

// False when no process has `pid` or it has exited; otherwise whether its
// creation time is exactly `expected_creation_time`; the identity reader's
// code when the process cannot be read.
Result<bool> process_matches_identity(std::uint64_t expected_creation_time, std::uint32_t pid);

// Whether `owner` was started before `self` from the same file (the images'
// own names compared, links followed, letter case aside); an image that
// cannot be opened gives its code.
Result<bool> is_earlier_start_of_same_image(const startup_recovery::ProcessImageInfo& owner,
                                            const startup_recovery::ProcessImageInfo& self);

// Whether the running process `pid` of `expected_creation_time` is an earlier
// start of this very executable (its image the same file, created before this
// process): the client a relaunch replaces, still on its way out. False when
// it has ended or is another process; the readers' codes when it cannot be told.
Result<bool> process_is_predecessor(std::uint64_t expected_creation_time, std::uint32_t pid);

}  // namespace pyrrox::diagnostic_kernel_capture
