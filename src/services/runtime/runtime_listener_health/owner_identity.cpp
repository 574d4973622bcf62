/*
 * Reads a process's identity between two checks that the pid is the managed child, giving nothing
 * unless all three steps succeed.
 */
#include "services/runtime/runtime_listener_health/owner_identity.h"

namespace pyrrox::runtime_listener_health {

std::optional<kernel_process::ProcessIdentity> read_stable_owner_identity(kernel_process::KernelProcessState& state,
                                                                          std::uint32_t pid) {
    if (!kernel_process::is_managed_child_running(state, pid)) return std::nullopt;
    auto identity = kernel_process::read_running_process_identity(pid);
    // Covers both a failed read and one that succeeded without finding an identity.
    if (!identity || !*identity) return std::nullopt;
    if (!kernel_process::is_managed_child_running(state, pid)) return std::nullopt;
    return std::move(identity).value();
}

}  // namespace pyrrox::runtime_listener_health
