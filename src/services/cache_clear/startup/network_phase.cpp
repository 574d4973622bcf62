/*
 * Runs the network part of start-up as one straight sequence: wait, reset, recover, then publish
 * the verdict. The reset rewrites intent and snapshot as a pair inside one locked update, and its
 * bool says whether it wrote anything. The phase reaches the reset, recovery and the report
 * through the functions held in NetworkPhaseServices, which real() fills with the live ones. The
 * services' clock and sleeper serve both the child wait and the phase's own timing.
 */
#include "services/cache_clear/startup/network_phase.h"

#include "foundation/timestamp.h"
#include "services/cache_clear/startup/recovery_child_wait.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/recovery/startup_recovery_run/report_loader.h"

namespace pyrrox::cache_clear_startup {
namespace {

// All conditions must hold together, so one leftover is enough to call for a reset: a stopped
// state with a single entry in protected_ips is not cold. The same goes for an intent at revision
// 7 whose snapshot was applied at 6. The intent's kill switch is not part of the test, so a cold
// state keeps its setting.
bool runtime_state_is_cold(const runtime_state::RuntimeIntentV2& intent,
                           const runtime_state::RuntimeSnapshotV2& snapshot) {
    const auto& plan = snapshot.protection_plan;
    return !intent.desired_running && !snapshot.session_active &&
           snapshot.runtime_status == runtime_state::RuntimeStatus::Off &&
           snapshot.applied_intent_revision == intent.revision && !snapshot.started_at &&
           !snapshot.connection_started_at && !snapshot.startup_timing && !snapshot.base_network &&
           !snapshot.session_baseline && !snapshot.runtime_dns_policy && !snapshot.enforcement_state.routes_applied &&
           !snapshot.enforcement_state.wfp_enabled && plan.dns_server_ips.empty() && plan.protected_ips.empty() &&
           plan.protected_domains.empty() &&
           // The words of a runtime host's end belong to the run that saw it.
           snapshot.last_transition_reason != runtime_publication::kRuntimeHostEndedNetworkRestored;
}

}  // namespace

Result<bool> reset_cold_start_runtime_intent(Clock& clock, Sleeper& sleeper) {
    // Kept in a local so that the coordinator lock is held until the function returns, past the
    // whole update below.
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    auto paths = runtime_state_store::runtime_state_paths();
    if (!paths) return paths.failure();
    if (auto created = runtime_state_store::create_runtime_state_dir(*paths); !created) return created.failure();
    // Both locks are taken inside, after the coordinator: the order of every
    // writer of the runtime state.
    return runtime_state_store::update_runtime_state(
        [&](runtime_state_store::LockedRuntimeState& locked) -> Result<bool> {
            auto& intent = locked.files().intent;
            const auto& snapshot = locked.files().snapshot;
            // Leaving before any write keeps the revision and the times as they are, so repeated
            // starts on a cold state do not use up revisions.
            if (runtime_state_is_cold(intent, snapshot)) return false;
            // Obtained before anything is written, so an overflow fails with both files untouched.
            auto revision = runtime_state_store::next_intent_revision(intent.revision);
            if (!revision) return revision.failure();
            const std::string now = timestamp::format_rfc3339_utc(clock.wall_now());
            // A copy, so the fields not assigned below keep their stored values.
            auto reset_intent = intent;
            reset_intent.revision = *revision;
            reset_intent.desired_running = false;
            reset_intent.kill_switch_enabled = false;
            reset_intent.updated_at = now;
            // Built from the defaults instead of copied, which drops what the earlier run left in
            // the snapshot.
            runtime_state::RuntimeSnapshotV2 reset_snapshot;
            reset_snapshot.applied_intent_revision = *revision;
            reset_snapshot.last_transition_at = now;
            reset_snapshot.last_transition_reason = std::string(kColdStartResetReason);
            reset_snapshot.updated_at = now;
            // The intent goes first. If an intent moves from 7 to 8 and the snapshot write then
            // fails with the old snapshot still at 7, the revisions differ, so the next start
            // finds the state not cold and resets it again.
            if (auto written = runtime_state_store::write_runtime_intent(locked.paths().intent, reset_intent);
                !written) {
                return written.failure();
            }
            if (auto written = runtime_state_store::write_runtime_snapshot(locked.paths().snapshot, reset_snapshot);
                !written) {
                return written.failure();
            }
            return true;
        },
        clock, sleeper);
}

// kernel and sink are captured by reference and must outlive the returned services and their
// copies. The reset is called with its default clock and sleeper, whatever is later put into the
// services' own fields.
NetworkPhaseServices NetworkPhaseServices::real(kernel_process::KernelProcessState& kernel,
                                                startup_recovery_run::ApplicationEventSink& sink) {
    NetworkPhaseServices services;
    services.cold_start_reset = [] { return reset_cold_start_runtime_intent(); };
    services.run_recovery = [&kernel, &sink] { startup_recovery_run::run_startup_recovery_and_notify(kernel, sink); };
    services.load_report = [] { return startup_recovery_run::load_startup_recovery_report(); };
    return services;
}

void run_startup_network_phase(std::uint64_t run, const NetworkPhaseServices& services) {
    // Both the wait's deadline and the recorded duration count from this one moment.
    const auto started = services.clock->steady_now();
    local_startup::record_startup_event("network", "started", std::chrono::nanoseconds(0));
    // Each way out of the function calls this once; a return added without it would leave the
    // phase unfinished.
    auto end = [&](bool allowed, std::string_view code) {
        local_startup::finish_startup_network_phase_of_run(run, allowed);
        local_startup::record_startup_event("network", code, services.clock->steady_now() - started);
    };

    RecoveryChildWait wait;
    wait.own_executable = services.own_executable;
    wait.clock = services.clock;
    wait.sleeper = services.sleeper;
    if (auto waited = wait_for_previous_recovery_children(started + kRecoveryChildWait, wait); !waited) {
        end(false, waited.error());
        return;
    }

    // Only stored here; its failure is looked at after recovery.
    const auto reset = services.cold_start_reset();
    // Recovery runs whatever the reset did: the machine's network must be
    // made safe even when the intent could not be reset.
    services.run_recovery();
    // This asks whether the reset failed, not what its bool holds: a state that was already cold
    // gives a successful false and passes.
    if (!reset) {
        end(false, kColdIntentResetFailed);
        return;
    }
    // Read after recovery has run, and only when the reset succeeded; a failed reset refuses
    // requests whatever the report would say.
    const bool allowed = services.load_report().network_requests_allowed;
    end(allowed, allowed ? "ready" : "baseline_limited");
}

}  // namespace pyrrox::cache_clear_startup
