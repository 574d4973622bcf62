#include "services/control/host_loss/background_recovery.h"

#include <system_error>
#include <utility>

#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_state_store/intent_update.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::host_loss {
namespace {

constexpr const char* kRecoveryThreadName = "pyrrox-host-loss-recovery";

// Under the launch mutex, so that no host starts in the instant the probe
// holds the owner mutex: whether the owner mutex is free. A launch under way
// counts as a host.
bool owner_mutex_free() {
    auto sid = runtime_host_presence::current_user_sid_string();
    if (!sid) return false;
    auto launch = runtime_host_presence::acquire_runtime_host_mutex(
        runtime_host_presence::kLaunchMutexName, *sid, std::chrono::seconds{0}, runtime_host_presence::kLaunchMutexLabel);
    if (!launch || !*launch) return false;
    auto owner = runtime_host_presence::probe_current_user_host_owner();
    runtime_host_presence::release_runtime_host_mutex(std::move(**launch));
    return owner && *owner == runtime_host_presence::RuntimeHostOwnerState::Available;
}

}  // namespace

bool BackgroundRecovery::start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    // The piece before has ended (running_ false): its join does not wait.
    if (thread_.joinable()) (void)thread_.join();
    running_ = true;
    try {
        thread_ = NamedThread(kRecoveryThreadName, [this, work = std::move(work)] {
            // Also when the work escapes by an exception: a waiter is never left waiting.
            struct Ended {
                BackgroundRecovery& runner;
                ~Ended() {
                    std::lock_guard ended(runner.mutex_);
                    runner.running_ = false;
                    runner.ended_.notify_all();
                }
            } ended{*this};
            work();
        });
    } catch (const std::system_error&) {
        running_ = false;
    }
    return running_;
}

bool BackgroundRecovery::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void BackgroundRecovery::wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return !running_; });
    if (thread_.joinable()) (void)thread_.join();
}

BackgroundRecovery& background_recovery() {
    static auto* runner = new BackgroundRecovery;
    return *runner;
}

bool look_for_runtime_host_loss(const HostLossOps& ops) {
    auto& runner = background_recovery();
    if (runner.running()) return true;
    if (!owner_mutex_free()) return false;
    // The clean-up checks all again under its own holds: a host started
    // since makes it give way. What fails there is told, also before the
    // loss is sure again: this look saw it.
    HostLossOps told = ops;
    if (!told.failure_before_sure) told.failure_before_sure = tell_failure_before_loss_sure;
    (void)runner.start([told] { (void)recover_runtime_host_loss_and_settle_intent(WantedAfterLoss::StartAgain, told); });
    return runner.running();
}

Result<HostLossOutcome> recover_runtime_host_loss_and_settle_intent(WantedAfterLoss wanted, const HostLossOps& ops,
                                                                    Clock& clock, Sleeper& sleeper) {
    auto outcome = recover_after_runtime_host_loss(ops, clock, sleeper);
    if (!outcome || *outcome != HostLossOutcome::Recovered) return outcome;
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state || !state->desired_running || state->runtime_status != runtime_state::RuntimeStatus::Off) {
        return outcome;
    }
    // Started again, a host connects as asked: only for a request this
    // process made, never for one a file claims.
    if (wanted == WantedAfterLoss::StartAgain && runtime_state_store::intent_written_by_this_process(*state) &&
        runtime_host::ensure_runtime_host_running(ops.launch_ops, clock, sleeper)) {
        return outcome;
    }
    (void)runtime_state_store::rewrite_runtime_intent(
        state->intent_revision, [](runtime_state::RuntimeIntentV2& intent) { intent.desired_running = false; }, clock,
        sleeper);
    return outcome;
}

Result<HostLossOutcome> hand_back_runtime_at_quit(const HostLossOps& ops, Clock& clock, Sleeper& sleeper) {
    background_recovery().wait();
    // The last chance to say on disk what the window said: the next start
    // must not read "connected" over a connection that is gone.
    auto unwritten = write_unwritten_final_state_now(clock, sleeper);
    const auto until = clock.steady_now() + kQuitHandBackLimit;
    // A hand-over refused before this quit (the consent prompt declined) is
    // asked once more here; one first refused now is not asked again.
    const bool refused_before = hand_over_refused_unfinished();
    while (true) {
        auto outcome = recover_runtime_host_loss_and_settle_intent(WantedAfterLoss::Withdraw, ops, clock, sleeper);
        if (outcome && *outcome == HostLossOutcome::Busy && clock.steady_now() < until) {
            (void)sleeper.sleep_for(kQuitHandBackStep);
            continue;
        }
        // What an earlier clean-up or hand-over left undone, tried again;
        // after a refused hand-over the user's proxy goes back whatever the
        // prompt answers, also one declined just now.
        Result<void> again = success();
        if (hand_over_refused_unfinished() ||
            (outcome && (*outcome == HostLossOutcome::NothingHeld || *outcome == HostLossOutcome::Recovered))) {
            again = retry_unfinished_loss_at_quit(ops, clock, sleeper, refused_before);
        }
        if (outcome && !unwritten) return std::move(unwritten).failure();
        if (!again) return again.failure();
        return outcome;
    }
}

}  // namespace pyrrox::host_loss
