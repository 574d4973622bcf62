#include "services/control/host_loss/host_loss.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/timestamp.h"
#include "platform/win32_error.h"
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
#include "services/state/runtime_state_store/consented_intent.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/intent_update.h"
#include "services/state/runtime_state_store/known_state.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::host_loss {
namespace {

using runtime_host_presence::RuntimeHostOwnerState;
using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

constexpr std::string_view kRestoring = "runtime host ended unexpectedly: restoring network";
constexpr std::string_view kStoppedAfterLoss = "disconnect completed after the runtime host ended";
constexpr std::string_view kUserProxyRestored = "user's system proxy restored; the rest waits for an elevated start";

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
// so: retried by later looks at the same loss, each pause twice the one
// before up to the longest, until it lands, instead of the whole clean-up on
// every pass.
struct PendingFinalState {
    PersistedRuntimeState state;
    std::chrono::steady_clock::time_point next_try;
    std::chrono::seconds pause{kFinalStateFirstRetryPause};
    // The state of a hand-over the consent prompt refused: the loss is not
    // given back, and no later look asks again for it.
    bool hand_over_refused = false;
    // A connection still wanted whose withdrawal the disk refused: withdrawn
    // first at each try, then the state written.
    bool withdraw = false;
    // Whether the state's refused write was told; told once.
    bool write_told = true;
};

std::mutex pending_mutex;
std::optional<PendingFinalState> pending_final_state;

// A loss this process could not finish: the hand-over to a host refused (the
// prompt declined), a clean-up that left something, or one that gave the
// network back but whose adapter the driver kept (it carries nothing). Every
// quit tries again.
enum class Unfinished { HandOverRefused, CleanUpIncomplete, AdapterKept };
std::optional<Unfinished> unfinished_loss;

void remember_unfinished(std::optional<Unfinished> what) {
    std::lock_guard lock(pending_mutex);
    unfinished_loss = what;
}

std::optional<Unfinished> take_unfinished() {
    std::lock_guard lock(pending_mutex);
    return std::exchange(unfinished_loss, std::nullopt);
}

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

// What the window shows while the file lags: `state`, with the cause when its
// write failed, in place of the snapshot the ended host left (`found`).
void hold_known(PersistedRuntimeState state, const PersistedRuntimeState& found,
                const std::optional<std::string>& unwritten = std::nullopt) {
    if (unwritten) state.failure_reason = state.failure_reason ? *state.failure_reason + "; " + *unwritten : *unwritten;
    runtime_state_store::hold_known_runtime_state(std::move(state), found);
}

// "runtime intent write failed (withdraw): <error>", told once in the
// runtime attempt trace.
std::string withdrawal_failure(const Error& error, const Clock& clock) {
    std::string failure = "runtime intent write failed (withdraw): " + error.message;
    (void)runtime_state_store::record_runtime_attempt("intent-persist-withdraw", "error", failure, std::nullopt, clock);
    return failure;
}

// The connection the state still wants, withdrawn at its revision: the state
// then carries the new intent's revision. A newer request refuses it.
Result<void> withdraw_wanted(PersistedRuntimeState& state, Clock& clock, Sleeper& sleeper) {
    auto withdrawn = runtime_state_store::rewrite_runtime_intent(
        state.intent_revision, [](runtime_state::RuntimeIntentV2& intent) { intent.desired_running = false; }, clock,
        sleeper);
    if (!withdrawn) return withdrawn.failure();
    state.intent_revision = withdrawn->revision;
    state.desired_running = false;
    return success();
}

bool newer_request(const Error& error) {
    return error.message.starts_with(runtime_publication::kRuntimeIntentRevisionStale) ||
           runtime_publication::is_runtime_intent_changed(error);
}

// One more try of a final state not written (the connection still wanted
// withdrawn first); kept for the next, its pause doubled, while the disk
// refuses it. A newer request since owns the state: nothing is kept.
Result<void> try_pending(PendingFinalState pending, Clock& clock, Sleeper& sleeper) {
    Result<void> written = success();
    if (pending.withdraw) {
        written = withdraw_wanted(pending.state, clock, sleeper);
        if (written) pending.withdraw = false;
    }
    if (written) written = runtime_publication::write_runtime_state_checked(pending.state, clock, sleeper);
    if (written) {
        runtime_state_store::drop_known_runtime_state();
        return success();
    }
    if (!newer_request(written.failure())) {
        if (!pending.withdraw && !pending.write_told) {
            (void)write_failure("final", written.failure(), clock);
            pending.write_told = true;
        }
        pending.pause = std::min(pending.pause * 2, std::chrono::seconds{kFinalStateLongestRetryPause});
        pending.next_try = clock.steady_now() + pending.pause;
        keep_pending(std::move(pending));
    }
    return written;
}

struct GivenBack {
    std::vector<std::string> failures;
    // Adapters of the kernel's the driver refused to remove, each carrying
    // nothing (told in the trace by the clean-up): no failure.
    std::vector<std::string> adapters_kept;
};

GivenBack give_the_machine_back(const HostLossOps& ops, Clock& clock, Sleeper& sleeper) {
    // No kernel child is ours: every kernel of the installation counts.
    kernel_process::KernelProcessState no_child;
    kernel_launch::StartupCleanupContext context;
    context.clock = &clock;
    context.sleeper = &sleeper;
    context.requested_end_wait = std::chrono::milliseconds{0};
    std::vector<std::string> failures;
    std::vector<std::string> adapters_kept;
    std::vector<system_route::RouteClearFailure> records_set_aside;
    context.set_aside = &records_set_aside;
    context.connection_file_failure = [&](const std::string& failure) { failures.push_back(failure); };
    context.kept_adapter = [&](const std::string& told) { adapters_kept.push_back(told); };
    for (const auto& error : kernel_launch::startup_cleanup(no_child, ops.installation_dir, context)) {
        failures.push_back(error.message);
    }
    if (auto filters = kill_switch_cleanup::clear_kill_switch(clock); !filters) {
        failures.push_back("WFP cleanup: " + filters.error());
    }
    // A name of the client's own set aside (it stays beside itself as
    // "<name>.damaged") and a journal record left in place say nothing of the
    // machine: the outcome follows what the steps above gave back. Each is
    // named in the runtime attempt trace, where this clean-up tells its acts.
    for (const auto& note : kernel_launch::take_set_aside_notes()) {
        (void)runtime_state_store::record_runtime_attempt(std::string(kSetAsideStage),
                                                          note.moved ? "limited" : "error", note.text, std::nullopt,
                                                          clock);
    }
    for (const auto& record : records_set_aside) {
        (void)runtime_state_store::record_runtime_attempt(std::string(kSetAsideStage), "limited",
                                                          record.target + ": " + record.error, std::nullopt, clock);
    }
    return {std::move(failures), std::move(adapters_kept)};
}

// What the quit tries again after this outcome, if anything.
std::optional<Unfinished> left_unfinished(const GivenBack& given) {
    if (!given.failures.empty()) return Unfinished::CleanUpIncomplete;
    if (!given.adapters_kept.empty()) return Unfinished::AdapterKept;
    return std::nullopt;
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
// declined): error naming it, and a connection still wanted withdrawn. The
// window shows it at once, whatever the disk does; what the disk refuses (the
// withdrawal, the state) is told once and tried again by later looks at this
// loss, which ask nothing, until it lands. A newer request (a host started
// for it) refuses both: it owns the state.
void tell_hand_over_refused(PersistedRuntimeState state, const std::string& what, Clock& clock, Sleeper& sleeper) {
    const PersistedRuntimeState found = state;
    {
        PersistedRuntimeState told = state;
        trace_runtime_host_loss_recovery(kRestoring, publish_recovery_incomplete(told, what, clock), clock);
    }
    remember_unfinished(Unfinished::HandOverRefused);
    std::optional<std::string> unwritten;
    bool withdraw = false;
    if (state.desired_running) {
        if (auto withdrawn = withdraw_wanted(state, clock, sleeper); !withdrawn) {
            if (newer_request(withdrawn.failure())) return;
            withdraw = true;
            unwritten = withdrawal_failure(withdrawn.failure(), clock);
        } else {
            auto reloaded = runtime_state_store::load_runtime_state(clock, sleeper);
            if (reloaded && !runtime_held_by_host(*reloaded)) return;  // written by someone since
            if (reloaded) state = std::move(reloaded).value();
        }
    }
    (void)publish_recovery_incomplete(state, what, clock);
    hold_known(state, found, unwritten);
    if (!withdraw) {
        auto written = runtime_publication::write_runtime_state_checked(state, clock, sleeper);
        if (written) {
            runtime_state_store::drop_known_runtime_state();
            return;
        }
        if (newer_request(written.failure())) return;
        unwritten = write_failure("final", written.failure(), clock);
        hold_known(state, found, unwritten);
    }
    PendingFinalState pending{state, clock.steady_now() + kFinalStateFirstRetryPause, kFinalStateFirstRetryPause};
    pending.hand_over_refused = true;
    pending.withdraw = withdraw;
    pending.write_told = !withdraw;
    keep_pending(std::move(pending));
}

// A clean-up that could not begin once the loss was sure (the machine, the
// recovery coordinator or the intent refused): said on the page and in the
// trace in place of "Connected"; the next look tries it again.
// Each cause (`step` and the system's code) is recorded once per loss.
Error tell_early_failure(const PersistedRuntimeState& found, Error error, const Clock& clock, std::string_view step) {
    PersistedRuntimeState told = found;
    const std::string failure = publish_recovery_incomplete(told, error.message, clock);
    if (first_telling_of_recovery_failure(step, error)) trace_runtime_host_loss_recovery(kRestoring, failure, clock);
    hold_known(std::move(told), found);
    return error;
}

// A failure before the loss is sure, told when the caller asks.
Error before_sure(const HostLossOps& ops, Error error, Clock& clock, Sleeper& sleeper) {
    if (ops.failure_before_sure) ops.failure_before_sure(error, clock, sleeper);
    return error;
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
    if (!sid) return before_sure(ops, std::move(sid).failure(), clock, sleeper);
    // The launch mutex first: hosts start only under it, so no host takes the
    // owner mutex in the instant the probe below holds it (which would make
    // that host end at once, finding another owner).
    auto launch = runtime_host_presence::acquire_runtime_host_mutex(
        runtime_host_presence::kLaunchMutexName, *sid, std::chrono::seconds{0}, runtime_host_presence::kLaunchMutexLabel);
    if (!launch) return before_sure(ops, std::move(launch).failure(), clock, sleeper);
    if (!*launch) return HostLossOutcome::Busy;
    LaunchHold hold(std::move(**launch));
    // The state is read after the owner mutex: a host that owned it until
    // just now wrote its last state before it let go.
    auto held = owner_held();
    if (!held) return before_sure(ops, std::move(held).failure(), clock, sleeper);
    if (*held) return HostLossOutcome::HostRuns;
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return before_sure(ops, std::move(state).failure(), clock, sleeper);
    if (!runtime_held_by_host(*state)) {
        (void)take_pending();
        return HostLossOutcome::NothingHeld;
    }
    // This loss was given back already, or its hand-over refused: only its
    // final state is not written. Nothing is asked again.
    if (auto pending = take_pending(); pending && pending->state.intent_revision == state->intent_revision) {
        const bool refused = pending->hand_over_refused;
        if (clock.steady_now() < pending->next_try) {
            keep_pending(std::move(*pending));
        } else {
            (void)try_pending(std::move(*pending), clock, sleeper);
        }
        return refused ? HostLossOutcome::HandOverRefused : HostLossOutcome::Recovered;
    }
    // The loss is sure from here on: what fails is told.
    trace_runtime_host_loss(*state, clock);
    const PersistedRuntimeState left = *state;
    auto elevated = runtime_host_presence::is_running_as_admin();
    if (!elevated) return tell_early_failure(left, std::move(elevated).failure(), clock, "elevation");

    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return tell_early_failure(left, std::move(coordinator).failure(), clock, "coordinator");
    const bool wanted = state->desired_running;
    // The request the ended host had taken is withdrawn, and so is one this
    // process never made (a file is no request): only a newer one made here
    // since (a connect pressed now) stays, and a launch will serve it.
    if (wanted && (state->intent_revision == state->applied_intent_revision ||
                   !runtime_state_store::intent_written_by_this_process(*state))) {
        // Nobody brings this connection back on their own: neither the host
        // started next nor the next GUI. A window that is not elevated has
        // the person prove the withdrawal to the host it hands the clean-up
        // to (this process holds the owner mutex meanwhile, so that host is
        // started by the launch below, a second prompt).
        std::optional<runtime_state_store::ConsentedChanges> consented;
        if (!*elevated) consented.emplace();
        auto revoked = runtime_state_store::rewrite_runtime_intent(
            state->intent_revision, [](runtime_state::RuntimeIntentV2& intent) { intent.desired_running = false; },
            clock, sleeper);
        consented.reset();
        if (!revoked) {
            if (revoked.error().starts_with(runtime_publication::kRuntimeIntentRevisionStale)) {
                return HostLossOutcome::Busy;
            }
            if (!*elevated && revoked.failure().os_code == static_cast<int>(platform::kErrorCancelled)) {
                // The hand-over's prompt declined: asked once, as a declined host start.
                { auto released = std::move(*coordinator); }
                hold.release();
                tell_hand_over_refused(*state, revoked.error(), clock, sleeper);
                return std::move(revoked).failure();
            }
            return tell_early_failure(left, std::move(revoked).failure(), clock, "intent");
        }
        state = runtime_state_store::load_runtime_state(clock, sleeper);
        if (!state) return tell_early_failure(left, std::move(state).failure(), clock, "state");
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

    // The snapshot as the ended host left it: what the window shows stands in
    // for it until the file says something else.
    const PersistedRuntimeState found = *state;
    runtime_publication::publish_runtime_snapshot(*state, RuntimeStatus::Disconnecting, false, std::string(kRestoring),
                                                  clock);
    // The window hears it before the write is tried: a disk that refuses it
    // does not leave "Connected" on the page while the clean-up runs.
    hold_known(*state, found);
    // Not written, the clean-up still runs: the machine comes first. The
    // failure is recorded, and told with the final write's when that fails too.
    std::optional<std::string> disconnecting_failure;
    if (auto written = runtime_publication::write_runtime_state_checked(*state, clock, sleeper);
        failed_for_itself(written)) {
        disconnecting_failure = write_failure("disconnecting", written.failure(), clock);
        hold_known(*state, found, disconnecting_failure);
    }

    const GivenBack given = give_the_machine_back(ops, clock, sleeper);
    const std::vector<std::string>& failures = given.failures;

    remember_unfinished(left_unfinished(given));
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
    hold_known(*state, found);
    // A newer intent that refuses the write finds the machine clean already.
    auto written = runtime_publication::write_runtime_state_checked(*state, clock, sleeper);
    if (written) runtime_state_store::drop_known_runtime_state();
    if (failed_for_itself(written)) {
        // Told once, here; later looks at this loss only write the state again.
        keep_pending({*state, clock.steady_now() + kFinalStateFirstRetryPause, kFinalStateFirstRetryPause});
        std::string failure = write_failure("final", written.failure(), clock);
        hold_known(*state, found, failure);
        if (disconnecting_failure) failure = *disconnecting_failure + "; " + failure;
        return fail(failure);
    }
    return HostLossOutcome::Recovered;
}

bool hand_over_refused_unfinished() {
    std::lock_guard lock(pending_mutex);
    return unfinished_loss == Unfinished::HandOverRefused;
}

Result<void> retry_unfinished_loss_at_quit(const HostLossOps& ops, Clock& clock, Sleeper& sleeper, bool ask_again) {
    const auto unfinished = take_unfinished();
    if (!unfinished) return success();
    auto loaded = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!loaded) return loaded.failure();
    // What this process knows stands for a snapshot the disk refused.
    auto state = runtime_state_store::known_runtime_state_over(*loaded);
    if (!state) state = std::move(loaded).value();
    // Only what this process left: a host started since, or a clean-up of
    // another process, owns the state now. A kept adapter's loss ended off,
    // with the network back.
    if (*unfinished == Unfinished::AdapterKept) {
        if (state->runtime_status != RuntimeStatus::Off) return success();
    } else if (state->runtime_status != RuntimeStatus::Error ||
               !state->failure_reason.value_or("").starts_with(std::string(kRuntimeHostEnded) +
                                                               std::string(kRecoveryIncomplete))) {
        return success();
    }
    std::vector<std::string> failures;
    if (*unfinished == Unfinished::HandOverRefused) {
        // A host that runs now gives everything back itself.
        if (auto held = owner_held(); !held || *held) return held ? success() : held.failure();
        // The user's own proxy values are the user's to write: back without
        // asking anyone, whatever the prompt answers. The rest needs a host:
        // the prompt is asked again, unless this quit asked it already.
        if (auto proxy = kernel_launch::clear_managed_system_proxy(); !proxy) {
            failures.push_back("system-proxy-cleanup: " + proxy.error());
        }
        if (!ask_again) {
            // Declined at this quit: the rest waits for an elevated start.
            const bool restored = failures.empty();
            (void)runtime_state_store::record_runtime_attempt(
                std::string(kLossRecoveryStage), restored ? "limited" : "error",
                restored ? std::string(kUserProxyRestored) : joined(failures), std::nullopt, clock);
            if (restored) return success();
            return fail(std::string(kRuntimeHostEnded) + std::string(kRecoveryIncomplete) + joined(failures));
        }
        if (auto started = runtime_host::ensure_runtime_host_running(ops.launch_ops, clock, sleeper); !started) {
            failures.push_back(started.error());
        }
        const std::string told = failures.empty() ? std::string(kRestoring) : joined(failures);
        (void)runtime_state_store::record_runtime_attempt(std::string(kLossRecoveryStage),
                                                          failures.empty() ? "running" : "error", told, std::nullopt,
                                                          clock);
        if (failures.empty()) return success();
        return fail(std::string(kRuntimeHostEnded) + std::string(kRecoveryIncomplete) + told);
    }
    // Elevated, the clean-up once more, under the same holds as the first.
    auto sid = runtime_host_presence::current_user_sid_string();
    if (!sid) return sid.failure();
    auto launch = runtime_host_presence::acquire_runtime_host_mutex(
        runtime_host_presence::kLaunchMutexName, *sid, std::chrono::seconds{0}, runtime_host_presence::kLaunchMutexLabel);
    if (!launch) return launch.failure();
    if (!*launch) return success();  // a launch under way: its host does it
    LaunchHold hold(std::move(**launch));
    if (auto held = owner_held(); !held || *held) return held ? success() : held.failure();
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    const GivenBack given = give_the_machine_back(ops, clock, sleeper);
    failures = given.failures;
    if (*unfinished == Unfinished::AdapterKept && failures.empty()) {
        // The state says so already: only the adapter's outcome is told. One
        // the driver still keeps carries nothing; the next start tries again.
        (void)runtime_state_store::record_runtime_attempt(
            std::string(kLossRecoveryStage), given.adapters_kept.empty() ? "ok" : "limited",
            given.adapters_kept.empty() ? std::string(kRuntimeHostEndedNetworkRestored) : joined(given.adapters_kept),
            std::nullopt, clock);
        return success();
    }
    runtime_host::reset_runtime_after_stop(*state);
    std::optional<std::string> failure;
    if (failures.empty()) {
        runtime_publication::publish_runtime_snapshot(*state, RuntimeStatus::Off, false,
                                                      std::string(kRuntimeHostEndedNetworkRestored), clock);
        (void)runtime_state_store::record_runtime_attempt(std::string(kLossRecoveryStage), "ok",
                                                          std::string(kRuntimeHostEndedNetworkRestored), std::nullopt,
                                                          clock);
    } else {
        failure = publish_recovery_incomplete(*state, joined(failures), clock);
        (void)runtime_state_store::record_runtime_attempt(std::string(kLossRecoveryStage), "error", *failure,
                                                          std::nullopt, clock);
    }
    if (auto written = runtime_publication::write_runtime_state_checked(*state, clock, sleeper);
        failed_for_itself(written)) {
        return fail(write_failure("quit", written.failure(), clock));
    }
    if (failure) return fail(*failure);
    return success();
}

void tell_failure_before_loss_sure(const Error& error, Clock& clock, Sleeper& sleeper) {
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) {
        if (first_telling_of_recovery_failure("before-sure", error)) {
            (void)runtime_state_store::record_runtime_attempt(
                std::string(kLossRecoveryStage), "error",
                std::string(kRuntimeHostEnded) + std::string(kRecoveryIncomplete) + error.message, std::nullopt, clock);
        }
        return;
    }
    // Given back by someone else since, or a host's own end: nothing to tell.
    if (!runtime_held_by_host(*state)) return;
    trace_runtime_host_loss(*state, clock);
    (void)tell_early_failure(*state, error, clock, "before-sure");
}

Result<void> write_unwritten_final_state_now(Clock& clock, Sleeper& sleeper) {
    auto pending = take_pending();
    if (!pending) return success();
    auto written = try_pending(std::move(*pending), clock, sleeper);
    if (written || runtime_publication::is_runtime_intent_changed(written.failure())) return success();
    return fail(write_failure("quit", written.failure(), clock));
}

}  // namespace pyrrox::host_loss
