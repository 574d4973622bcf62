// The runtime host's watch over the kernel's two local listeners (SOCKS on
// 22108, HTTP on 22109). One failed readiness probe never restarts the kernel:
// failures are counted pass by pass, and only a run of at least five over at
// least four seconds is cross-checked on its own (who owns the ports, whether
// the managed kernel is still the same process, whether both protocols answer
// within 300 ms). A failure that survives the cross-check is confirmed and the
// main loop restarts the runtime; one that the cross-check contradicts, both
// protocols answering, holds the restart back.
//
// Everything that reaches outward (probes, owner table, identities, the trace
// and diagnostic events, the clock) goes through `ListenerSupervisionOps`, so
// the rule runs on an injected clock with fake probes in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"
#include "runtime_state/runtime_verification.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/runtime/runtime_listener_health/listener_probe.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_supervision {

using SteadyInstant = std::chrono::steady_clock::time_point;

inline constexpr std::uint8_t kListenerConfirmationThreshold = 5;
inline constexpr std::chrono::milliseconds kListenerMinimumFailureDuration{4000};
inline constexpr std::chrono::milliseconds kListenerVerificationBudget{300};
inline constexpr std::chrono::seconds kVerificationEventInterval{30};

// What the main loop keeps of the listeners from pass to pass.
struct ListenerFailureTracker {
    std::uint8_t failure_count = 0;  // consecutive supervised failures, stops at 255
    std::optional<SteadyInstant> first_failure;
    bool confirmed = false;                                  // the last supervised pass warrants a restart
    std::optional<std::string> last_successful_observation;  // `checkedAt` while ready
    // "<managed pid or none>:<verification status>" of the last recorded
    // verification events, and when they were recorded.
    std::optional<std::string> verification_fingerprint;
    SteadyInstant verification_recorded_at{};

    // What a stop-branch pass forgets: the run of failures and the last ready observation.
    void clear_for_stop_branch();
    // What a successful start forgets: the run of failures.
    void clear_after_start();
    // Milliseconds since the first failure (0 when `now` is earlier), none without one.
    std::optional<std::uint64_t> failure_duration_ms(SteadyInstant now) const;
};

struct ListenerSupervisionOps {
    const Clock* clock = &system_clock();
    // The managed kernel's identity while `pid` stays the running managed child.
    std::function<std::optional<kernel_process::ProcessIdentity>(std::uint32_t pid)> read_stable_owner_identity;
    // One protocol exchange with 127.0.0.1:port before the deadline (on `clock`).
    // Runs on a probe thread of its own; an exception it lets out is that
    // thread's fault.
    std::function<runtime_listener_health::ListenerProbeOutcome(
        std::uint16_t port, runtime_listener_health::Deadline deadline, runtime_listener_health::ListenerProtocol)>
        probe_listener;
    std::function<Result<kernel_process::TcpListeners>()> list_tcp_listeners;
    // An event of the current runtime attempt (failures are the trace's to drop).
    std::function<void(const std::string& stage, const std::string& status, const std::string& message,
                       const json::Value& details)>
        record_attempt_event;
    // A manual-diagnostics event, kept only while a session records.
    std::function<void(std::string_view key, const std::string& message, const json::Value& details)>
        record_diagnostic_event;
};

// The machine's: the identity read over `kernel`, the real protocol probes and
// owner table, the runtime attempt trace and the manual-diagnostics sink, all
// on `clock`. `kernel` and `clock` must outlive the table.
ListenerSupervisionOps listener_supervision_ops(kernel_process::KernelProcessState& kernel,
                                                const Clock& clock = system_clock());

// The bounded cross-check of a failing observation: owner pre-check, the two
// protocol probes on joined threads within 300 ms of its start ("deadline"
// when nothing is left, "worker-panic" for a probe thread that faulted), the
// owner table and the identity read again, then the verdict.
runtime_state::RuntimeVerification verify_local_listeners(const kernel_process::LocalListenerObservation& observation,
                                                          const ListenerSupervisionOps& ops);

// What the loop knows that the supervision reads.
struct ListenerSupervisionInput {
    bool connected = false;  // the runtime this loop started is current
    std::uint64_t applied_intent_revision = 0;
};

// One run-branch pass, after the kernel status read and before the decision.
// Counts a failure of a connected, applied, healthy-looking runtime whose
// listeners are not ready; past the rule (5 failures over 4 s) cross-checks
// it, attaches the verification to `status.observation`, records the events
// and gives whether the failure is confirmed (also left in the tracker). Any
// other pass resets the run (with a "recovered" event when the listeners came
// back) and gives false.
bool supervise_local_listeners(ListenerFailureTracker& tracker, const ListenerSupervisionInput& loop,
                               const runtime_state::PersistedRuntimeState& state,
                               kernel_process::KernelProcessStatus& status, const ListenerSupervisionOps& ops);

}  // namespace pyrrox::runtime_supervision
