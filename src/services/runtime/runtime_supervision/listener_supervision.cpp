/*
 * Decides on each pass whether the kernel's local listeners have failed long enough to warrant a
 * restart. The tracker carries the run of failures between passes; once the run is long enough, a
 * cross-check probes both ports on two threads and reads the owner table and process identity
 * again. Its verdict either confirms the failure or suppresses the restart and starts the run
 * over. Events are recorded along the way, with repeated verification events held back by a
 * fingerprint and an interval.
 */
#include "services/runtime/runtime_supervision/listener_supervision.h"

#include <system_error>
#include <thread>

#include "foundation/path_list.h"
#include "runtime_state/runtime_view.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/runtime/runtime_listener_health/owner_identity.h"
#include "services/runtime/runtime_listener_health/restart_suppression.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/runtime/runtime_supervision/event_details.h"

namespace pyrrox::runtime_supervision {

namespace {

using namespace std::chrono_literals;
using kernel_process::LocalListenerObservation;
using runtime_listener_health::Deadline;
using runtime_listener_health::ListenerProbeOutcome;
using runtime_listener_health::ListenerProtocol;
using runtime_state::kKernelHttpPort;
using runtime_state::kKernelSocksPort;
using runtime_state::RuntimeVerification;

// A `now` at or before `from` gives 0, where the cast of a negative difference would give a huge
// unsigned number. Fractions are cut off, so 300.9 ms counts as 300.
std::uint64_t elapsed_ms(SteadyInstant from, SteadyInstant now) {
    if (now <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count());
}

bool any_foreign_owner(const LocalListenerObservation& observation, std::uint32_t managed) {
    // One pid other than the managed one, on either port, is enough. Empty lists give false, so
    // "not foreign" does not mean that the managed kernel owns the ports.
    for (const auto* owners : {&observation.socks_owner_pids, &observation.http_owner_pids}) {
        for (std::uint32_t pid : *owners) {
            if (pid != managed) return true;
        }
    }
    return false;
}

// The owner as the status read saw it, before anything else is asked.
std::string owner_before_probes(const LocalListenerObservation& observation, std::uint32_t managed) {
    if (any_foreign_owner(observation, managed)) return "foreign";
    // Here "absent" says only that no foreign pid was seen and the observation had no error; the
    // managed pid in the lists gives it too.
    return observation.native_observation_error ? "unavailable" : "absent";
}

// The owner after the probes, with the listener table read afresh.
std::string owner_after_probes(const LocalListenerObservation& observation, std::uint32_t managed,
                               const Result<kernel_process::TcpListeners>& listeners) {
    if (any_foreign_owner(observation, managed)) return "foreign";
    // Absence can be claimed only when both the fresh table and the earlier observation were read
    // without error; otherwise a missing owner is merely unknown.
    const std::string unknown = listeners && !observation.native_observation_error ? "absent" : "unavailable";
    if (!listeners || listeners->rows.empty()) return unknown;
    bool socks = false;
    bool http = false;
    for (std::uint16_t port : {kKernelSocksPort, kKernelHttpPort}) {
        // Scans on after a managed row, because another process may hold a row for the same port.
        // Managed rows on 22108 alone leave `http` false, and the result is then `unknown`, not
        // "managed".
        for (const auto& row : listeners->rows) {
            if (row.port != port) continue;
            if (row.pid != managed) return "foreign";
            (port == kKernelSocksPort ? socks : http) = true;
        }
    }
    return socks && http ? "managed" : unknown;
}

// Each slot is written by one probe and read only after that probe's thread is joined, so it needs
// no lock.
struct ProbeSlot {
    ListenerProbeOutcome outcome;
    bool faulted = false;
};

void run_probe(const ListenerSupervisionOps& ops, ProbeSlot& slot, std::uint16_t port, Deadline deadline,
               ListenerProtocol protocol) {
    try {
        // An exception leaving a thread's function would end the whole process, so it is caught
        // here and kept as a flag for the verdict.
        slot.outcome = ops.probe_listener(port, deadline, protocol);
    } catch (...) {
        slot.faulted = true;
    }
}

// A probe on a thread of its own; when no thread can be made, on this one.
void start_probe(std::thread& thread, const ListenerSupervisionOps& ops, ProbeSlot& slot, std::uint16_t port,
                 Deadline deadline, ListenerProtocol protocol) {
    try {
        // The thread holds `ops` and `slot` by reference, so the caller must keep both alive until
        // it has joined. The port, deadline and protocol are copied.
        thread =
            std::thread([&ops, &slot, port, deadline, protocol] { run_probe(ops, slot, port, deadline, protocol); });
    } catch (const std::system_error&) {
        // The thread object stays empty on this path, which is why the caller tests `joinable()`
        // before joining. If both probes end up here they run one after the other against the same
        // deadline.
        run_probe(ops, slot, port, deadline, protocol);
    }
}

void fill_probe(const ProbeSlot& slot, std::optional<bool>& reachable, std::optional<bool>& ready,
                std::optional<std::string>& failure_class) {
    // A faulted probe is reported as a definite failure on both flags, since its default outcome
    // says nothing about the port.
    if (slot.faulted) {
        reachable = false;
        ready = false;
        failure_class = "worker-panic";
        return;
    }
    reachable = slot.outcome.tcp_reachable;
    ready = slot.outcome.protocol_ready();
    if (auto name = slot.outcome.failure_class()) failure_class = std::string(*name);
}

// A flag that was never filled in counts as a failed probe.
bool all_probes_held(const RuntimeVerification& v) {
    return v.socks_tcp_reachable.value_or(false) && v.http_tcp_reachable.value_or(false) &&
           v.socks_protocol_ready.value_or(false) && v.http_protocol_ready.value_or(false);
}

// The creation time tells apart two processes that were given the same pid in turn. Two missing
// identities do not match, because nothing then shows that the process stayed the same.
bool same_identity(const std::optional<kernel_process::ProcessIdentity>& a,
                   const std::optional<kernel_process::ProcessIdentity>& b) {
    return a && b && a->creation_time == b->creation_time &&
           same_path_components(platform::Path(a->image_path), platform::Path(b->image_path));
}

// For example "4312:unready" for a managed pid of 4312, or "none:unready" without one. A new pid
// or a new status therefore gets its events recorded at once.
std::string fingerprint_of(const LocalListenerObservation& observation, const RuntimeVerification& verification) {
    const std::string pid =
        observation.managed_process_pid ? std::to_string(*observation.managed_process_pid) : std::string("none");
    return pid + ":" + verification.status;
}

bool throttled(const ListenerFailureTracker& tracker, const std::string& fingerprint, SteadyInstant now) {
    if (tracker.verification_fingerprint != fingerprint) return false;
    if (now < tracker.verification_recorded_at) return true;  // no difference to measure
    // Repeats are held back for just under 30 seconds after the last recorded one; at exactly 30
    // seconds the events go out again.
    return now - tracker.verification_recorded_at < kVerificationEventInterval;
}

}  // namespace

// Leaves `confirmed` and the verification fingerprint as they are.
void ListenerFailureTracker::clear_for_stop_branch() {
    failure_count = 0;
    first_failure.reset();
    last_successful_observation.reset();
}

// Unlike the stop branch, this keeps the last ready observation, so later events can still report
// it.
void ListenerFailureTracker::clear_after_start() {
    failure_count = 0;
    first_failure.reset();
}

std::optional<std::uint64_t> ListenerFailureTracker::failure_duration_ms(SteadyInstant now) const {
    if (!first_failure) return std::nullopt;
    return elapsed_ms(*first_failure, now);
}

ListenerSupervisionOps listener_supervision_ops(kernel_process::KernelProcessState& kernel, const Clock& clock) {
    ListenerSupervisionOps ops;
    ops.clock = &clock;
    ops.read_stable_owner_identity = [&kernel](std::uint32_t pid) {
        return runtime_listener_health::read_stable_owner_identity(kernel, pid);
    };
    ops.probe_listener = [&clock](std::uint16_t port, Deadline deadline, ListenerProtocol protocol) {
        return runtime_listener_health::probe_local_proxy_listener(port, deadline, protocol, clock);
    };
    ops.list_tcp_listeners = [] { return kernel_process::list_tcp_listeners(); };
    ops.record_attempt_event = [&clock](const std::string& stage, const std::string& status, const std::string& message,
                                        const json::Value& details) {
        (void)runtime_state_store::record_runtime_attempt(stage, status, message, details, clock);
    };
    ops.record_diagnostic_event = [](std::string_view key, const std::string& message, const json::Value& details) {
        manual_diagnostics::emit_manual_diagnostic_event(key, message, details, false);
    };
    return ops;
}

RuntimeVerification verify_local_listeners(const LocalListenerObservation& observation,
                                           const ListenerSupervisionOps& ops) {
    const Clock& clock = *ops.clock;
    // Taken before the first identity read, so the time spent on that read comes out of the 300 ms
    // as well.
    const SteadyInstant started = clock.steady_now();
    RuntimeVerification v;
    v.budget_ms = static_cast<std::uint64_t>(kListenerVerificationBudget.count());
    // The verdict's time is read once: the status and `elapsedMs` agree on it.
    auto finish = [&](std::string status, std::string reason, std::optional<std::uint64_t> elapsed = std::nullopt) {
        v.status = std::move(status);
        v.reason = std::move(reason);
        v.elapsed_ms = elapsed ? *elapsed : elapsed_ms(started, clock.steady_now());
        return v;
    };

    if (!observation.managed_process_pid) {
        v.owner_observation = "unavailable";
        return finish("unready", "managed-process-unavailable");
    }
    const std::uint32_t managed = *observation.managed_process_pid;
    const auto before = ops.read_stable_owner_identity(managed);
    v.owner_observation = owner_before_probes(observation, managed);
    // Ownership is judged before the identity, so a foreign owner is reported as such even when
    // the managed process cannot be read. Either return comes before any probe runs.
    if (v.owner_observation == "foreign") return finish("foreign-owner", "foreign-listener-owner");
    if (!before) return finish("unready", "managed-process-unavailable");

    const SteadyInstant now = clock.steady_now();
    // The probes get only what is left: if the identity read took 40 ms, their deadline is 260 ms
    // from `now`.
    const auto spent = now > started ? now - started : std::chrono::steady_clock::duration::zero();
    // With no budget left the probes are skipped and marked failed, but the owner table is still
    // read below, so a foreign owner can still decide the verdict.
    if (spent >= kListenerVerificationBudget) {
        v.socks_tcp_reachable = v.http_tcp_reachable = false;
        v.socks_protocol_ready = v.http_protocol_ready = false;
        v.socks_failure_class = v.http_failure_class = "deadline";
    } else {
        const Deadline deadline = now + (kListenerVerificationBudget - spent);
        ProbeSlot socks;
        ProbeSlot http;
        std::thread socks_thread;
        std::thread http_thread;
        start_probe(socks_thread, ops, socks, kKernelSocksPort, deadline, ListenerProtocol::socks);
        start_probe(http_thread, ops, http, kKernelHttpPort, deadline, ListenerProtocol::http);
        // Both joins must come before the slots are read and before the thread objects go out of
        // scope, since destroying a joinable `std::thread` terminates the process.
        if (socks_thread.joinable()) socks_thread.join();
        if (http_thread.joinable()) http_thread.join();
        fill_probe(socks, v.socks_tcp_reachable, v.socks_protocol_ready, v.socks_failure_class);
        fill_probe(http, v.http_tcp_reachable, v.http_protocol_ready, v.http_failure_class);
    }

    const auto listeners = ops.list_tcp_listeners();
    // Read after the probes so that the two identities enclose them; a kernel replaced in between
    // shows up as a changed process.
    const auto after = ops.read_stable_owner_identity(managed);
    v.managed_process_stable = same_identity(before, after);
    v.owner_observation = owner_after_probes(observation, managed, listeners);

    const std::uint64_t elapsed = elapsed_ms(started, clock.steady_now());
    // The order sets the precedence: a foreign owner outranks a changed process, and both outrank
    // working protocols, since answers from the wrong process prove nothing about the kernel.
    if (v.owner_observation == "foreign") return finish("foreign-owner", "foreign-listener-owner", elapsed);
    if (!v.managed_process_stable) return finish("unready", "managed-process-changed", elapsed);
    // The elapsed time includes the table and identity reads after the probes. With both protocols
    // answering, 300 ms still gives "limited", while 301 ms falls through to "unready".
    if (all_probes_held(v) && elapsed <= v.budget_ms) return finish("limited", "owner-observation-conflict", elapsed);
    return finish("unready", "local-protocol-unready", elapsed);
}

bool supervise_local_listeners(ListenerFailureTracker& tracker, const ListenerSupervisionInput& loop,
                               const runtime_state::PersistedRuntimeState& state,
                               kernel_process::KernelProcessStatus& status, const ListenerSupervisionOps& ops) {
    const Clock& clock = *ops.clock;
    const SteadyInstant now = clock.steady_now();
    // Each condition rules out passes where unready ports are no evidence against a running
    // kernel, such as an intent revision of 8 with only 7 applied. Those passes also end a run
    // already under way.
    const bool failing = loop.connected && state.intent_revision == loop.applied_intent_revision &&
                         state.runtime_status != runtime_state::RuntimeStatus::Error && status.health.process_running &&
                         !status.health.ports_ready;

    if (!failing) {
        // This has to come before the reset below, which wipes the count and the start time that
        // the event reports. A run that ends for another reason, with the ports still not ready,
        // ends without an event.
        if (tracker.failure_count > 0 && status.health.ports_ready) {
            json::Value details = attempt_ids(state);
            details["failureCount"] = tracker.failure_count;
            details["failureDurationMs"] = tracker.failure_duration_ms(now).value_or(0);
            details["restartTriggered"] = false;
            details["health"] = status.health.to_value().value();
            details["observation"] = status.observation.to_value().value();
            ops.record_diagnostic_event("runtime.health.listeners.recovered",
                                        "Local proxy listener health recovered before the restart threshold", details);
        }
        tracker.failure_count = 0;
        tracker.first_failure.reset();
        // Forgetting the fingerprint lets the next run's first verification be recorded even
        // within 30 seconds of the last one.
        tracker.verification_fingerprint.reset();
        tracker.confirmed = false;
        if (status.health.ports_ready) tracker.last_successful_observation = status.observation.checked_at;
        return false;
    }

    if (!tracker.first_failure) tracker.first_failure = now;
    // Stops at 255 because the next step would wrap the 8-bit counter to 0 and drop a long failure
    // below the threshold.
    if (tracker.failure_count < 255) ++tracker.failure_count;

    std::optional<RuntimeVerification> verification;
    bool suppressed = false;
    const auto run = now > *tracker.first_failure ? now - *tracker.first_failure : SteadyInstant::duration::zero();
    // Count and duration must both hold, so five quick failures within 2 seconds are not enough.
    // With one failing pass a second, at 0, 1, 2, 3 and 4 seconds, the fifth is the first to be
    // cross-checked. The cast cuts to whole seconds, so 3.9 seconds counts as 3 and does not pass.
    if (std::chrono::duration_cast<std::chrono::seconds>(run) >= kListenerMinimumFailureDuration &&
        tracker.failure_count >= kListenerConfirmationThreshold) {
        verification = verify_local_listeners(status.observation, ops);
        // Attached before the observation is turned into JSON below, so the events carry the
        // verification too.
        status.observation.runtime_verification = verification;
        suppressed = runtime_listener_health::is_listener_restart_suppressed(*verification);
    }
    tracker.confirmed = verification && !suppressed;

    const json::Value health = status.health.to_value().value();
    const json::Value observation = status.observation.to_value().value();
    bool verification_recorded = false;
    if (verification) {
        // The clock is read again because the cross-check itself takes time.
        const SteadyInstant at = clock.steady_now();
        const std::string fingerprint = fingerprint_of(status.observation, *verification);
        // Throttling holds back these two events only; the decision to suppress or confirm is made
        // on every cross-check.
        if (!throttled(tracker, fingerprint, at)) {
            tracker.verification_fingerprint = fingerprint;
            tracker.verification_recorded_at = at;
            json::Value details = json::Value::object();
            details["health"] = health;
            details["observation"] = observation;
            details["restartSuppressed"] = suppressed;
            details["intentRevision"] = state.intent_revision;
            ops.record_attempt_event(
                "runtime.health.listeners.verification", suppressed ? "limited" : "unready",
                suppressed ? "Local protocols are live; owner observation is limited and restart is suppressed"
                           : "Local listener failure remains after bounded cross-validation",
                details);
            ops.record_diagnostic_event(
                "runtime.health.listeners.verification",
                "Bounded listener cross-validation completed without changing strict health or recovery gates",
                details);
            verification_recorded = true;
        }
    }

    // The second to fourth failures of a run pass silently. A confirmed failure is reported on
    // each pass, even when its verification events were throttled.
    if (verification_recorded || tracker.failure_count == 1 || tracker.confirmed) {
        json::Value details = attempt_ids(state);
        details["failureCount"] = tracker.failure_count;
        details["failureDurationMs"] = tracker.failure_duration_ms(clock.steady_now()).value_or(0);
        details["confirmationThreshold"] = kListenerConfirmationThreshold;
        details["minimumDurationMs"] = kListenerMinimumFailureDuration.count();
        details["confirmed"] = tracker.confirmed;
        details["lastSuccessfulObservationAt"] = optional_text(tracker.last_successful_observation);
        details["health"] = health;
        details["observation"] = observation;
        if (tracker.confirmed) {
            ops.record_diagnostic_event(
                "runtime.health.listeners.confirmed",
                "Local proxy listener health failure persisted long enough to trigger background recovery", details);
        } else {
            ops.record_diagnostic_event("runtime.health.listeners.candidate",
                                        "Local proxy listener health observation is not sufficient for a runtime "
                                        "restart",
                                        details);
        }
    }

    // Done after the events so that they still show the full count. The next cross-check then
    // needs another five failures over 4 seconds, while the fingerprint stays and keeps throttling
    // across such runs.
    if (suppressed) {
        tracker.failure_count = 0;
        tracker.first_failure.reset();
    }
    return tracker.confirmed;
}

}  // namespace pyrrox::runtime_supervision
