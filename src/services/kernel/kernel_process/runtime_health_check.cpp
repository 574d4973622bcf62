/*
 * Reads the kernel's status within one deadline that covers both the wait for the state's mutex
 * and the port probe. The stored child is checked under the lock, and only its pid is carried out
 * of the loop.
 */
#include "services/kernel/kernel_process/runtime_health_check.h"

#include <algorithm>

namespace pyrrox::kernel_process {

using namespace std::chrono_literals;

Result<KernelProcessStatus> runtime_health_check(KernelProcessState& state, std::chrono::milliseconds timeout,
                                                 const Clock& clock, Sleeper& sleeper, const ReadinessProbe& probe) {
    const auto started = clock.steady_now();
    const auto deadline = started + timeout;
    std::optional<std::uint32_t> running_pid;
    for (;;) {
        KernelProcessState::TryLockOutcome outcome;
        auto slot = state.try_lock(outcome);
        if (slot) {
            // Held only to look at the child and reap it: no wait happens here.
            auto checked = check_stored_child(**slot);
            if (!checked) return checked.failure();
            running_pid = *checked;
            // Leaving the loop destroys `slot`, so the probe below runs without the lock and does
            // not hold up other threads.
            break;
        }
        if (outcome == KernelProcessState::TryLockOutcome::poisoned) {
            return fail(std::string(kKernelStateLockFailed) + ": mutex poisoned");
        }
        const auto left = time_left(clock, deadline);
        if (left <= 0ns) return fail(Errc::timeout, std::string(kHealthCheckDeadlineExceeded));
        // Sleeps no longer than the time left: with 2 ms to go it waits 2 ms, not 5.
        sleeper.sleep_for(std::min<std::chrono::nanoseconds>(left, kHealthCheckLockRetry));
    }

    // The cast drops fractions of a millisecond, so 0.4 ms left becomes 0 and ends as a passed
    // deadline, not as a probe without time.
    const auto probe_timeout =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(time_left(clock, deadline)), kPortProbeTimeout);
    if (probe_timeout <= 0ms) return fail(Errc::timeout, std::string(kHealthCheckDeadlineExceeded));
    PortReadiness readiness = probe ? probe(running_pid, probe_timeout)
                                    : probe_local_port_readiness(running_pid, probe_timeout, clock);
    return kernel_status_from(running_pid, std::move(readiness), clock);
}

}  // namespace pyrrox::kernel_process
