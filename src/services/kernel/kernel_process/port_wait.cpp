/*
 * Polls a newly spawned kernel until both proxy ports are ready under its pid, it exits, or the
 * limit passes. Each round checks the process before the ports, so a dead kernel is reported as
 * exited, not as a time-out.
 */
#include "services/kernel/kernel_process/port_wait.h"

#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/kernel/kernel_process/local_listeners.h"

namespace pyrrox::kernel_process {

Result<void> check_kernel_still_running(platform::ChildProcess& child) {
    auto exited = child.exit_code();
    if (!exited) return exited.failure();
    if (exited->has_value()) return fail(kKernelExited, exit_status_text(**exited));
    return success();
}

Result<void> wait_for_kernel_ports(platform::ChildProcess& child, const Clock& clock, Sleeper& sleeper) {
    const auto started = clock.steady_now();
    const std::uint32_t pid = child.identity().pid;
    for (;;) {
        if (auto running = check_kernel_still_running(child); !running) {
            if (running.code() != kKernelExited) return running;
            // The opening words matter: find_kernel_start_failure searches for "sing-box exited
            // before " to cut this sentence out of a longer text.
            return fail(kKernelExited, "sing-box exited before becoming ready: " + running.error());
        }
        PortReadiness readiness = probe_local_port_readiness(pid, kPortProbeTimeout, clock);
        if (readiness.socks_ready && readiness.http_ready) return success();
        // Tested after the probe, so even a late round can still succeed.
        if (clock.steady_now() - started >= kPortWaitLimit) {
            return fail(Errc::timeout, "timed out waiting for sing-box local proxy ports");
        }
        sleeper.sleep_for(kPortWaitPause);
    }
}

}  // namespace pyrrox::kernel_process
