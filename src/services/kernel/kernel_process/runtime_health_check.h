// The kernel status read bounded by a deadline, for flows that must not hang
// on a state another thread holds: the state's mutex is only ever tried, and
// the port probe gets what is left of the time-out, at most 300 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/clock.h"
#include "services/kernel/kernel_process/kernel_process_state.h"

namespace pyrrox::kernel_process {

inline constexpr std::string_view kHealthCheckDeadlineExceeded = "runtime health check deadline exceeded";
inline constexpr std::chrono::milliseconds kHealthCheckLockRetry{5};

// The readiness probe the check runs (the real one unless a test hands another).
using ReadinessProbe = std::function<PortReadiness(std::optional<std::uint32_t> managed_pid,
                                                   std::chrono::milliseconds timeout)>;

// Tries the state's mutex at once and then every 5 ms at most, never past
// `timeout` ("runtime health check deadline exceeded", no probe made); a broken
// mutex gives "failed to lock sing-box process state: mutex poisoned". Checks
// and reaps the stored child as the status read does, releases the mutex and
// probes the ports with the time left (at most 300 ms; none left: the deadline
// text).
Result<KernelProcessStatus> runtime_health_check(KernelProcessState& state, std::chrono::milliseconds timeout,
                                                 const Clock& clock = system_clock(),
                                                 Sleeper& sleeper = real_sleeper(),
                                                 const ReadinessProbe& probe = {});

}  // namespace pyrrox::kernel_process
