// The identity of the managed kernel, read so that a pid reused by another
// process in between is never reported as the kernel.
#pragma once

#include <cstdint>
#include <optional>

#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/kernel/kernel_process/process_identity.h"

namespace pyrrox::runtime_listener_health {

// The image path and creation time of `pid`, only when it was the running
// managed child both before and after they were read. Nothing otherwise, also
// when the state is busy or broken (it is only ever tried, never waited for)
// or the read fails.
std::optional<kernel_process::ProcessIdentity> read_stable_owner_identity(kernel_process::KernelProcessState& state,
                                                                          std::uint32_t pid);

}  // namespace pyrrox::runtime_listener_health
