// The transitions that bracket a connection's working life: a background
// reconnect begun (a connected session stays connected in the user interface
// for the whole reconnect), the connected state reached, and the clean-up
// after a failed connect, reconnect or refresh, which stops the kernel, gives
// the system proxy back and publishes the error state.
//
// The state's `networkChangeReason` marks a background reconnect: set when it
// begins, cleared by the connected transition and by the full clean-up; while
// it is there, those two also report a completed or failed reconnect.
#pragma once

#include <optional>
#include <string>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/runtime/runtime_host/kernel_stop.h"
#include "services/runtime/runtime_host/runtime_stop.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

// Marks the state as reconnecting for `reason`; the caller writes it. A
// session that is connected or degraded keeps its status, timestamps and UI
// phase; otherwise the state goes to connecting without a session.
void begin_background_reconnect(runtime_state::PersistedRuntimeState& state, const std::string& reason,
                                const Clock& clock = system_clock());

// The connected state with the connect's IPv6 route outcome; the caller writes
// it. The session's timestamps are kept when the session was active and
// connected or degraded, or connecting within a background reconnect; else
// both are stamped now. Closes the runtime attempt with "ok".
void mark_runtime_connected(runtime_state::PersistedRuntimeState& state, bool ipv6_route_applied,
                            const std::optional<std::string>& ipv6_route_failure_reason, const std::string& reason,
                            const Clock& clock = system_clock());

struct ErrorCleanupContext {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    KernelStopContext kernel;  // its clock and sleeper are the ones above
    // Empty: stop_kernel_process with `kernel`.
    std::function<Result<void>(kernel_process::KernelProcessState&)> stop_kernel;
    WfpResidueProbe probe_wfp;  // empty: probe_wfp_policy_residue
};

inline constexpr std::string_view kErrorRouteCleanupFailed = "; runtime error route cleanup failed: ";
inline constexpr std::string_view kErrorProxyRestoreFailed =
    "; [runtime-host] system proxy restore during error cleanup failed: ";

// Cleans up after the error `error` and writes the state. When the kernel
// stop fails (text K) the clean-up is partial: routes may remain, the kernel's
// files stay, and the error is "<error>; runtime error route cleanup failed:
// K" (plus "; system proxy restore failed: P"), or the write's failure. Else
// the full clean-up: its result is the state write's. A failed system proxy
// restore does not stop the full clean-up and stays visible in the
// enforcement failure reason and the "runtime-error" trace event.
Result<void> cleanup_runtime_after_error(kernel_process::KernelProcessState& kernel,
                                         runtime_state::PersistedRuntimeState& state, const std::string& error,
                                         const ErrorCleanupContext& context = {});

// The error to report for a failed operation `error` after its clean-up: the
// error alone when the clean-up succeeded or a newer intent took over, else
// "<error>; fatal cleanup failed: <clean-up error>".
std::string merge_cleanup_failure(const std::string& error, const Result<void>& cleanup);

}  // namespace pyrrox::runtime_host
