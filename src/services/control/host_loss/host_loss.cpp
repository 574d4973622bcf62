#include "services/control/host_loss/host_loss.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/timestamp.h"
#include "services/control/host_loss/loss_trace.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/recovery/kernel_launch/connection_files.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/runtime/runtime_host/runtime_stop.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/intent_update.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::host_loss {
namespace {

using runtime_host_presence::RuntimeHostOwnerState;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

constexpr std::string_view kRestoring = "runtime host ended unexpectedly: restoring network";
constexpr std::string_view kStoppedAfterLoss = "disconnect completed after the runtime host ended";

Result<bool> owner_held() {
    auto owner = runtime_host_presence::probe_current_user_host_owner();
    if (!owner) return owner.failure();
    return *owner == RuntimeHostOwnerState::Held;
}

// The launch mutex for as long as the recovery runs, so that no launch of
// this user's GUIs starts a host under it.
class LaunchHold {
public:
    explicit LaunchHold(runtime_host_presence::RuntimeHostMutexGuard guard) : guard_(std::move(guard)) {}
    LaunchHold(const LaunchHold&) = delete;
    LaunchHold& operator=(const LaunchHold&) = delete;
    ~LaunchHold() { release(); }
    void release() {
        if (!held_) return;
        held_ = false;
        runtime_host_presence::release_runtime_host_mutex(std::move(guard_));
    }

private:
    runtime_host_presence::RuntimeHostMutexGuard guard_;
    bool held_ = true;
};

// The final state of a clean-up that gave the machine back but could not say
// so: retried by later looks at the same loss, a few times and apart, instead
// of the whole clean-up on every pass.
struct PendingFinalState {
    PersistedRuntimeState state;
    std::chrono::steady_clock::time_point next_try;
    int tries_left = 0;
};

std::mutex pending_mutex;
std::optional<PendingFinalState> pending_final_state;

std::optional<PendingFinalState> take_pending() {
    std::lock_guard lock(pending_mutex);
    return std::exchange(pending_final_state, std::nullopt);
}

void keep_pending(PendingFinalState pending) {
    std::lock_guard lock(pending_mutex);
    pending_final_state = std::move(pending);
}

// "runtime state write failed (<which>): <error>", told once in the runtime
// attempt trace under the write's stage.
std::string write_failure(std::string_view which, const Error& error, const Clock& clock) {
    std::string failure = std::string(kStateWriteFailed) + " (" + std::string(which) + "): " + error.message;
    (void)runtime_state_store::record_runtime_attempt("snapshot-persist-" + std::string(which), "error", failure,
                                                      std::nullopt, clock);
    return failure;
}

// A write the intent refused wrote nothing of its own accord: a newer request
// owns the state now.
bool failed_for_itself(const Result<void>& written) {
    return !written && !runtime_publication::is_runtime_intent_changed(written.failure());
}

std::vector<std::string> give_the_machine_back(const HostLossOps& ops, Clock& clock, Sleeper& sleeper) {
    // No kernel child is ours: every kernel of the installation counts.
    kernel_process::KernelProcessState no_child;
    kernel_launch::StartupCleanupContext context;
    context.clock = &clock;
    context.sleeper = &sleeper;
    context.requested_end_wait = std::chrono::milliseconds{0};
    std::vector<std::string> failures;
    context.connection_file_failure = [&](const std::string& failure) { failures.push_back(failure); };
    for (const auto& error : kernel_launch::startup_cleanup(no_child, ops.installation_dir, context)) {
        failures.push_back(error.message);
    }
    if (auto filters = kill_switch_cleanup::clear_kill_switch(clock); !filters) {
        failures.push_back("WFP cleanup: " + filters.error());
    }
    // A name of the client's own set aside (it stays beside itself as
    // "<name>.damaged") says nothing of the machine: the outcome follows what
    // the steps above gave back. The notes are this run's, not a later one's.
    (void)kernel_launch::take_set_aside_notes();
    return failures;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& text : texts) {
        if (!all.empty()) all += "; ";
        all += text;
    }
    return all;
}

// Error with kRuntimeHostEnded, kRecoveryIncomplete and `what`, published in
// `state`: the state a host leaves, which no look takes for a live host's.
std::string publish_recovery_incomplete(PersistedRuntimeState& state, const std::string& what, const Clock& clock) {
    std::string failure = std::string(kRuntimeHostEnded) + std::string(kRecoveryIncomplete) + what;
    state.failure_reason = failure;
    state.enforcement_state.failure_reason = failure;
    state.enforcement_state.last_updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
    runtime_publication::publish_runtime_snapshot(state, RuntimeStatus::Error, false, failure, clock);
    return failure;
}

// The launch that would have given the machine back refused (the prompt
// declined): error naming it, written once, and a connection still wanted
// withdrawn. A host started since (its intent newer) refuses the write.
void tell_hand_over_refused(PersistedRuntimeState state, const std::string& what, Clock& clock, Sleeper& sleeper) {
    if (state.desired_running) {
        auto withdrawn = runtime_state_store::rewrite_runtime_intent(
            state.intent_revision, [](runtime_state::RuntimeIntentV2& intent) { intent.desired_running = false; },
            clock, sleeper);
        if (!withdrawn) return;
        auto reloaded = runtime_state_store::load_runtime_state(clock, sleeper);
        if (!reloaded || !runtime_held_by_host(*reloaded)) return;
        state = std::move(reloaded).value();
    }
    (void)publish_recovery_incomplete(state, what, clock);
    (void)runtime_publication::write_runtime_state_checked(state, clock, sleeper);
}

}  // namespace

bool status_held_by_host(RuntimeStatus status) {
    switch (status) {
        case RuntimeStatus::Preparing:
        case RuntimeStatus::Connecting:
        case RuntimeStatus::Stabilizing:
        case RuntimeStatus::Switching:
        case RuntimeStatus::Disconnecting:
        case RuntimeStatus::Connected:
        case RuntimeStatus::Degraded:
            return true;
        case RuntimeStatus::Off:
        case RuntimeStatus::Error:
            return false;
    }
    return false;
}

bool runtime_held_by_host(const PersistedRuntimeState& state) { return status_held_by_host(state.runtime_status); }

Result<HostLossOutcome> recover_after_runtime_host_loss(const HostLossOps& ops, Clock& clock, Sleeper& sleeper) {
    auto sid = runtime_host_presence::current_user_sid_string();
    if (!sid) return sid.failure();
    // The launch mutex first: hosts start only under it, so no host takes the
    // owner mutex in the instant the probe below holds it (which would make
    // that host end at once, finding another owner).
    auto launch = runtime_host_presence::acquire_runtime_host_mutex(
        runtime_host_presence::kLaunchMutexName, *sid, std::chrono::seconds{0}, runtime_host_presence::kLaunchMutexLabel);
    if (!launch) return launch.failure();
    if (!*launch) return HostLossOutcome::Busy;
    LaunchHold hold(std::move(**launch));
    // The state is read after the owner mutex: a host that owned it until
    // just now wrote its last state before it let go.
    auto held = owner_held();
    if (!held) return held.failure();
    if (*held) return HostLossOutcome::HostRuns;
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return state.failure();
    if (!runtime_held_by_host(*state)) {
        (void)take_pending();
        return HostLossOutcome::NothingHeld;
    }
    // This loss was given back already; only its final state is not written.
    if (auto pending = take_pending(); pending && pending->state.intent_revision == state->intent_revision) {
        if (pending->tries_left == 0 || clock.steady_now() < pending->next_try) {
            keep_pending(std::move(*pending));
            return HostLossOutcome::Recovered;
        }
        if (failed_for_itself(runtime_publication::write_runtime_state_checked(pending->state, clock, sleeper))) {
            --pending->tries_left;
            pending->next_try = clock.steady_now() + kFinalStateRetryPause;
            keep_pending(std::move(*pending));
        }
        return HostLossOutcome::Recovered;
    }
    auto elevated = runtime_host_presence::is_running_as_admin();
    if (!elevated) return elevated.failure();

    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    const bool wanted = state->desired_running;
    trace_runtime_host_loss(*state, clock);
    // Only the request the ended host had taken is withdrawn: a newer one was
    // made since (a connect pressed now) and a launch will serve it.
    if (wanted && state->intent_revision == state->applied_intent_revision) {
        // Nobody brings this connection back on their own: neither the host
        // started next nor the next GUI.
        auto revoked = runtime_state_store::rewrite_runtime_intent(
            state->intent_revision, [](runtime_state::RuntimeIntentV2& intent) { intent.desired_running = false; },
            clock, sleeper);
        if (!revoked) {
            if (revoked.error().starts_with(runtime_publication::kRuntimeIntentRevisionStale)) {
                return HostLossOutcome::Busy;
            }
            return revoked.failure();
        }
        state = runtime_state_store::load_runtime_state(clock, sleeper);
        if (!state) return state.failure();
    }
    if (!*elevated) {
        // The host's stop branch finds the runtime still in place and stops it.
        { auto released = std::move(*coordinator); }
        hold.release();
        auto started = runtime_host::ensure_runtime_host_running(ops.launch_ops, clock, sleeper);
        if (!started) {
            // The prompt declined (or the launch refused): nobody gives the
            // machine back now. Said once, in error, so that the next look
            // does not ask again; a connection still wanted goes too.
            tell_hand_over_refused(*state, started.error(), clock, sleeper);
            return started.failure();
        }
        return HostLossOutcome::HandedToHost;
    }

    runtime_publication::publish_runtime_snapshot(*state, RuntimeStatus::Disconnecting, false, std::string(kRestoring),
                                                  clock);
    // Not written, the clean-up still runs: the machine comes first. The
    // failure is recorded, and told with the final write's when that fails too.
    std::optional<std::string> disconnecting_failure;
    if (auto written = runtime_publication::write_runtime_state_checked(*state, clock, sleeper);
        failed_for_itself(written)) {
        disconnecting_failure = write_failure("disconnecting", written.failure(), clock);
    }

    const std::vector<std::string> failures = give_the_machine_back(ops, clock, sleeper);

    runtime_host::reset_runtime_after_stop(*state);
    if (failures.empty()) {
        // At rest again; the transition tells the page why.
        const std::string_view reason = wanted ? kRuntimeHostEndedNetworkRestored : kStoppedAfterLoss;
        runtime_publication::publish_runtime_snapshot(*state, RuntimeStatus::Off, false, std::string(reason), clock);
        trace_runtime_host_loss_recovery(reason, std::nullopt, clock);
    } else {
        const std::string failure = publish_recovery_incomplete(*state, joined(failures), clock);
        trace_runtime_host_loss_recovery(kRestoring, failure, clock);
    }
    // A newer intent that refuses the write finds the machine clean already.
    auto written = runtime_publication::write_runtime_state_checked(*state, clock, sleeper);
    if (failed_for_itself(written)) {
        // Told once, here; later looks at this loss only write the state again.
        keep_pending({*state, clock.steady_now() + kFinalStateRetryPause, kFinalStateRetries});
        std::string failure = write_failure("final", written.failure(), clock);
        if (disconnecting_failure) failure = *disconnecting_failure + "; " + failure;
        return fail(failure);
    }
    return HostLossOutcome::Recovered;
}

}  // namespace pyrrox::host_loss
