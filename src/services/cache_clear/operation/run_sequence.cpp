/*
 * Carries out a cache clear as a fixed chain of stages: inspect, observe and drain, recover the
 * network, sign out, reset the program routing, switch the profile, restart. Each stage leaves its
 * result in members that later ones read, and the first failure ends the chain and becomes its
 * outcome. Most stages set a new phase with its own deadline, while the network observation and
 * the drain share the inspection's. Two guards handle leaving early: one releases the gate's
 * flags, the other holds the session drain until a restart has been accepted.
 */
#include "services/cache_clear/operation/run_sequence.h"

#include <utility>

#include "services/cache_clear/operation/gate_flags.h"
#include "services/cache_clear/progress/cache_diagnostic_observer.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/worker/auth_drain.h"
#include "services/cache_clear/worker/network_quiescence.h"
#include "services/cache_clear/worker/profile_generation.h"
#include "services/cache_clear/worker/profile_switch_commit.h"
#include "services/cache_clear/worker/program_routing_stage.h"
#include "services/cache_clear/worker/record_network_snapshot.h"
#include "services/cache_clear/worker/recovery_failure.h"
#include "services/cache_clear/worker/restart_mark.h"
#include "services/cache_clear/worker/restart_request.h"
#include "services/cache_clear/worker/restart_stage.h"
#include "services/cache_clear/worker/set_cache_clear_phase.h"
#include "services/cache_clear/worker/sign_out_stage.h"
#include "services/gui/local_startup/flush_startup_report.h"

namespace pyrrox::cache_clear_operation {
namespace {

using cache_clear::CacheClearDecision;
using cache_clear::CacheClearPhase;
using cache_clear::Snapshot;
using cache_clear_progress::cache_clear_error;
using cache_clear_progress::CacheClearOperationHandle;
using cache_clear_progress::CacheClearOutcome;
namespace worker = cache_clear_worker;

// The real step wherever the caller left one empty.
CacheClearSequenceSteps with_real_steps(CacheClearSequenceSteps steps) {
    // The lambda fixes the argument list to the three that a step receives; the function's further
    // parameter keeps its default, which means the real machine queries.
    if (!steps.inspect) {
        steps.inspect = [](CacheClearOperationHandle& handle, const CacheClearWorkerContext& context,
                           const std::optional<std::string>& active) {
            return inspect_cache_clear_profile(handle, context, active);
        };
    }
    if (!steps.quiesce) {
        steps.quiesce = [](const platform::Path& resources, Deadline deadline) {
            return worker::quiesce_network_for_cache_clear(resources, deadline);
        };
    }
    if (!steps.recover) {
        steps.recover = [](std::string_view id, const Snapshot& observed, const worker::KernelCleanupContext& kernel,
                           Deadline deadline) {
            return worker::recover_network_for_cache_clear(id, observed, kernel, deadline);
        };
    }
    if (!steps.quiesce_settled) {
        steps.quiesce_settled = [](const platform::Path& resources, Deadline deadline) {
            return worker::quiesce_network_within_deadline(resources, deadline);
        };
    }
    if (!steps.sign_out) steps.sign_out = worker::run_cache_clear_sign_out;
    if (!steps.program_routing) steps.program_routing = worker::run_program_routing_clear_stage;
    if (!steps.create_generation) steps.create_generation = worker::create_reserved_profile_generation;
    if (!steps.drain_observer) steps.drain_observer = cache_clear_progress::drain_cache_diagnostic_observer;
    if (!steps.flush_startup_report) {
        steps.flush_startup_report = [](platform::DesktopShell&) { local_startup::flush_startup_report(); };
    }
    if (!steps.request_restart) {
        steps.request_restart = [](platform::DesktopShell& shell) { return worker::request_cache_clear_restart(shell); };
    }
    return steps;
}

// The gate's flags, released when the sequence leaves, whichever way.
class GateRelease {
public:
    // With `disarm` true the destructor still calls the release, which then does nothing, and the
    // flags stay as they are.
    explicit GateRelease(bool disarm) : disarm_(disarm) {}
    // A copy would clear the flags a second time, perhaps after another clear had set them.
    GateRelease(const GateRelease&) = delete;
    GateRelease& operator=(const GateRelease&) = delete;
    ~GateRelease() { release_cache_clear_gate_flags(disarm_); }

private:
    bool disarm_;
};

// Good for one run. It keeps references to its arguments, so they must outlive it, and its members
// are filled stage by stage: calling a stage out of order would read an empty inspection, snapshot
// or drain.
class Sequence {
public:
    Sequence(CacheClearOperationHandle& handle, const CacheClearWorkerContext& context,
             const std::optional<std::string>& active_profile, const CacheClearSequenceSteps& steps)
        : handle_(handle),
          context_(context),
          active_profile_(active_profile),
          steps_(steps),
          operation_id_(cache_clear_progress::snapshot_cache_clear_progress(handle).operation_id) {}

    // The order matters: the session is drained before the network is recovered, sign-out needs
    // the recovered snapshot to compare with, and the restart comes only after the new profile is
    // committed.
    CacheClearOutcome run() {
        auto inspected = steps_.inspect(handle_, context_, active_profile_);
        if (!inspected) return std::move(inspected).failure();
        inspection_ = std::move(inspected).value();
        if (auto observed = observe_network(); !observed) return observed;
        if (auto recovered = recover_network(); !recovered) return recovered;
        if (auto signed_out = sign_out(); !signed_out) return signed_out;
        if (auto reset = steps_.program_routing(handle_, environment()); !reset) return reset;
        if (auto switched = switch_profile(); !switched) return switched;
        return restart();
    }

private:
    const cache_clear::CacheClearEnvironment& environment() const { return context_.environment; }

    // Within the inspection's deadline: the network observed and recorded,
    // then the session drained. From the drain on, every failure ends it. A
    // network that changed while it was read (a one-click run's connection
    // handed back as the clear began, still being taken down) is looked at
    // again after a pause, as long as the deadline leaves room.
    CacheClearOutcome observe_network() {
        auto observed = steps_.quiesce(context_.resource_folder, inspection_.deadline);
        // Only a change seen during the reading is worth another try; other failures leave the
        // loop at once. The pause must end before the deadline: if it would end exactly on it,
        // there is no further attempt and the last failure is reported.
        while (!observed && worker::network_changed_while_inspected(observed.failure()) &&
               handle_.clock().steady_now() + worker::kInspectionRetryPause < inspection_.deadline) {
            handle_.sleeper().sleep_for(worker::kInspectionRetryPause);
            observed = steps_.quiesce(context_.resource_folder, inspection_.deadline);
        }
        if (!observed) return cache_clear_error(kNetworkUnknown, observed.failure().message);
        observed_ = std::move(observed).value();
        if (auto recorded = worker::record_cache_clear_network_snapshot(handle_, environment(), observed_); !recorded) {
            return recorded;
        }
        // Begun only after the snapshot is recorded, so a failure up to here leaves the session
        // untouched. `context_.session` is dereferenced and must be set.
        auto drain = worker::begin_auth_drain(*context_.session, inspection_.deadline, handle_.clock(), handle_.sleeper());
        if (!drain) return cache_clear_error(kAuthBusy, drain.failure().message);
        // Kept in a member and not in a local, because the drain has to last through the stages
        // that follow this method.
        drain_.emplace(std::move(drain).value());
        return {};
    }

    // Runs for every decision, a clean network included; the decision only selects the phase shown
    // and the time allowed. With `Recover`, for instance, the phase is `Recovering` and the limit
    // `kRecoveringSeconds`.
    CacheClearOutcome recover_network() {
        const auto [phase, seconds] = recovery_stage_of(observed_.decision);
        auto deadline = worker::set_cache_clear_phase(handle_, environment(), phase, seconds);
        if (!deadline) return std::move(deadline).failure();
        const worker::KernelCleanupContext kernel{context_.kernel.get(), context_.resource_folder};
        auto recovered = steps_.recover(operation_id_, observed_, kernel, *deadline);
        if (!recovered) return worker::describe_network_recovery_failure(recovered.failure());
        recovered_ = std::move(recovered).value();
        // The second snapshot is recorded as well, so the store and the progress show the state
        // after recovery and not the one first observed.
        return worker::record_cache_clear_network_snapshot(handle_, environment(), recovered_);
    }

    // The network inspected again: still the recovered revision and clean,
    // else a runtime intent was staged meanwhile; then the sign-out.
    CacheClearOutcome sign_out() {
        auto deadline = worker::set_cache_clear_phase(handle_, environment(), CacheClearPhase::ClearingLogin,
                                                      kClearingLoginSeconds);
        if (!deadline) return std::move(deadline).failure();
        // Uses this stage's own deadline, as the one from the inspection may have passed during
        // recovery.
        auto settled = steps_.quiesce_settled(context_.resource_folder, *deadline);
        if (!settled) return cache_clear_error(kNetworkChanged, settled.failure().message);
        // Both tests are needed. If recovery ended at revision 7 and the network is now at 8, it
        // is refused even when clean, because something wrote in between; the same revision with
        // work left to recover is refused too.
        if (settled->revision != recovered_.revision || settled->decision != CacheClearDecision::Clean) {
            return cache_clear_error(kNetworkChanged, std::string(worker::kConcurrentIntent.name()));
        }
        return steps_.sign_out(handle_, environment(), *context_.session, *settled);
    }

    CacheClearOutcome switch_profile() {
        auto deadline = worker::set_cache_clear_phase(handle_, environment(), CacheClearPhase::SwitchingProfile,
                                                      kSwitchingProfileSeconds);
        if (!deadline) return std::move(deadline).failure();
        // The folder is made before the store names it, so the active profile never points to a
        // missing generation. If the sequence stops between the two steps, the next operation
        // finds this one's generation uncommitted and queues it for removal.
        if (auto created = steps_.create_generation(environment(), operation_id_); !created) {
            return cache_clear_error(kProfileCreateFailed, created.failure().message);
        }
        // The last stop before the switch: when the time is up, the previous profile is still the
        // active one.
        if (auto checked = cache_clear_progress::check_cache_clear_stage_deadline(handle_); !checked) return checked;
        // Takes the profile that was active at the start along with the planned targets, so the
        // folders retired are the ones the inspection checked.
        auto committed = worker::commit_cache_clear_profile_switch(environment(), operation_id_, active_profile_,
                                                                   inspection_.planned_targets, handle_.clock(),
                                                                   handle_.sleeper());
        if (!committed) return cache_clear_error(kProfileCommitFailed, committed.failure().message);
        return cache_clear_progress::check_cache_clear_stage_deadline(handle_);
    }

    // The restart marked in the store and the progress, the evidence and the
    // startup report handed on, then the restart itself. The drain stays in
    // force: the old session must not come back before the process ends.
    CacheClearOutcome restart() {
        // The store is marked before the progress moves on, so the restart stage is not shown
        // unless the mark has been saved.
        auto marked = worker::mark_cache_clear_restart_requested(environment(), operation_id_, handle_.clock(),
                                                                 handle_.sleeper());
        if (!marked) return cache_clear_error(kMetadataFailed, marked.failure().message);
        if (auto ready = worker::begin_restart_requested_stage(handle_); !ready) return ready;
        // Both hand-overs come before the request, because once it is accepted this process may
        // end. They give no result that could stop the restart.
        steps_.drain_observer();
        steps_.flush_startup_report(context_.app);
        // A refused restart leaves the drain guard armed, so the drain ends when the sequence is
        // destroyed and the session can be used again in this process.
        if (auto restarted = steps_.request_restart(context_.app); !restarted) {
            return cache_clear_error(worker::kRestartNotReady, restarted.failure().message);
        }
        // Reached only after the request was accepted. Without it the guard's destructor would end
        // the drain while the process is still closing.
        drain_->disarm();
        return {};
    }

    CacheClearOperationHandle& handle_;
    const CacheClearWorkerContext& context_;
    const std::optional<std::string>& active_profile_;
    const CacheClearSequenceSteps& steps_;
    const std::string operation_id_;
    CacheClearInspection inspection_;
    // The state before recovery; its decision selects the recovery phase.
    Snapshot observed_;
    // The state after recovery, against which the sign-out stage compares its own reading.
    Snapshot recovered_;
    // Empty until `observe_network` succeeds. While armed, it ends the drain when the sequence is
    // destroyed.
    std::optional<worker::AuthDrainGuard> drain_;
};

}  // namespace

std::pair<CacheClearPhase, std::uint64_t> recovery_stage_of(CacheClearDecision decision) {
    switch (decision) {
    case CacheClearDecision::WaitExistingHost: return {CacheClearPhase::WaitingExistingHost, kRecoveringSeconds};
    case CacheClearDecision::Recover: return {CacheClearPhase::Recovering, kRecoveringSeconds};
    // A clean network needs no recovery phase, so it falls to the return below: the phase stays
    // `Inspecting`, with a new limit of 5 seconds.
    case CacheClearDecision::Clean: break;
    }
    return {CacheClearPhase::Inspecting, kInspectingSeconds};
}

CacheClearOutcome run_cache_clear_sequence(CacheClearOperationHandle& handle, const CacheClearWorkerContext& context,
                                           const std::optional<std::string>& active_profile, bool disarm_gate_release,
                                           const CacheClearSequenceSteps& steps) {
    // Declared first and so destroyed last: the sequence and its drain guard are gone before the
    // gate's flags are cleared and another clear can claim them.
    const GateRelease release(disarm_gate_release);
    // A named local, because the sequence keeps only a reference to the steps.
    const CacheClearSequenceSteps real = with_real_steps(steps);
    return Sequence(handle, context, active_profile, real).run();
}

}  // namespace pyrrox::cache_clear_operation
