#include "services/kernel/kernel_process/kernel_process_state.h"

#include "foundation/timestamp.h"

namespace pyrrox::kernel_process {

Result<std::optional<platform::ChildProcess>> store_kernel_child(KernelProcessState& state,
                                                                 platform::ChildProcess&& child) {
    auto slot = state.lock();
    if (!slot) return fail(std::string(kKernelStateLockFailed));
    std::optional<platform::ChildProcess> previous;
    if ((*slot)->child) previous = std::move((*slot)->child->process);
    (*slot)->child = KernelChild{std::move(child)};
    return previous;
}

Result<std::optional<platform::ChildProcess>> take_kernel_child(KernelProcessState& state) {
    auto slot = state.lock();
    if (!slot) return fail(std::string(kKernelStateLockFailed));
    std::optional<platform::ChildProcess> taken;
    if ((*slot)->child) taken = std::move((*slot)->child->process);
    (*slot)->child.reset();
    return taken;
}

Result<std::optional<std::uint32_t>> check_stored_child(KernelChildSlot& slot) {
    if (!slot.child) return std::optional<std::uint32_t>{};
    auto exited = slot.child->process.exit_code();
    if (!exited) return exited.failure();
    if (exited->has_value()) {
        slot.child.reset();  // reaped: its handle is closed
        return std::optional<std::uint32_t>{};
    }
    return std::optional<std::uint32_t>{slot.child->process.identity().pid};
}

KernelProcessStatus kernel_status_from(std::optional<std::uint32_t> running_pid, PortReadiness readiness,
                                       const Clock& clock) {
    KernelProcessStatus status;
    status.health.last_check_at = timestamp::format_record_time(clock.wall_now());
    status.health.process_running = running_pid.has_value() || readiness.observation.matched_owner_pid.has_value();
    status.health.ports_ready = readiness.socks_ready && readiness.http_ready;
    status.observation = std::move(readiness.observation);
    return status;
}

Result<KernelProcessStatus> read_kernel_process_state(KernelProcessState& state, const Clock& clock) {
    std::optional<std::uint32_t> running_pid;
    {
        auto slot = state.lock();
        if (!slot) return fail(std::string(kKernelStateLockFailed));
        auto checked = check_stored_child(**slot);
        if (!checked) return checked.failure();
        running_pid = *checked;
    }
    return kernel_status_from(running_pid, probe_local_port_readiness(running_pid, kPortProbeTimeout, clock), clock);
}

bool is_managed_child_running(KernelProcessState& state, std::uint32_t pid) {
    auto slot = state.try_lock();
    if (!slot || !(*slot)->child) return false;
    platform::ChildProcess& child = (*slot)->child->process;
    if (child.identity().pid != pid) return false;
    auto exited = child.exit_code();
    return exited && !exited->has_value();
}

}  // namespace pyrrox::kernel_process
