#include "services/control/host_loss/loss_trace.h"

#include <mutex>
#include <set>
#include <utility>

#include "foundation/json/enumeration.h"
#include "services/control/host_loss/host_loss.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::host_loss {

namespace {

// The snapshot of the last loss recorded, by its revision and transition
// time: a loss met by a launch and then by the clean-up is recorded once.
std::mutex traced_mutex;
std::optional<std::pair<std::uint64_t, std::optional<std::string>>> traced;
// The causes of recovery failures told since that loss was recorded: each
// once, however often a look meets it again.
std::set<std::string> told_failures;

// The causes of unreadable looks told since the state was last read.
std::set<int> unreadable_told;

}  // namespace

void trace_unreadable_runtime_state(const Error& error, const Clock& clock) {
    {
        std::lock_guard lock(traced_mutex);
        if (!unreadable_told.insert(error.os_code).second) return;
    }
    (void)runtime_state_store::record_runtime_attempt(std::string(kStateLookStage), "error",
                                                      "runtime state could not be read: " + error.message,
                                                      std::nullopt, clock);
}

void trace_runtime_state_readable() {
    std::lock_guard lock(traced_mutex);
    unreadable_told.clear();
}

bool first_telling_of_recovery_failure(std::string_view step, const Error& error) {
    std::lock_guard lock(traced_mutex);
    return told_failures.insert(std::string(step) + ":" + std::to_string(error.os_code)).second;
}

void trace_runtime_host_loss(const runtime_state::PersistedRuntimeState& left, const Clock& clock) {
    {
        std::lock_guard lock(traced_mutex);
        auto seen = std::make_pair(left.applied_intent_revision, left.last_transition_at);
        if (traced == seen) return;
        traced = std::move(seen);
        told_failures.clear();
    }
    json::Value details = json::Value::object();
    details["runtimeStatus"] = std::string(json::enum_name(left.runtime_status));
    details["intentRevision"] = left.intent_revision;
    details["appliedIntentRevision"] = left.applied_intent_revision;
    details["desiredRunning"] = left.desired_running;
    (void)runtime_state_store::record_runtime_attempt(std::string(kLossStage), "error", std::string(kRuntimeHostEnded),
                                                      std::move(details), clock);
}

void trace_runtime_host_loss_recovery(std::string_view transition, const std::optional<std::string>& failure,
                                      const Clock& clock) {
    if (failure) {
        (void)runtime_state_store::record_runtime_attempt(std::string(kLossRecoveryStage), "error", *failure,
                                                          std::nullopt, clock);
    } else {
        (void)runtime_state_store::record_runtime_attempt(std::string(kLossRecoveryStage), "ok",
                                                          std::string(transition), std::nullopt, clock);
    }
    (void)runtime_state_store::finish_runtime_attempt("error", failure.value_or(std::string(kRuntimeHostEnded)), clock);
}

void record_ended_host_before_launch(const Clock& clock) {
    auto sid = runtime_host_presence::current_user_sid_string();
    if (!sid) return;
    // Under the launch mutex taken without waiting: a launch under way is
    // someone else's, and no host takes the owner mutex while it is probed.
    auto launch = runtime_host_presence::acquire_runtime_host_mutex(
        runtime_host_presence::kLaunchMutexName, *sid, std::chrono::seconds{0}, runtime_host_presence::kLaunchMutexLabel);
    if (!launch || !*launch) return;
    auto owner = runtime_host_presence::probe_current_user_host_owner();
    runtime_host_presence::release_runtime_host_mutex(std::move(**launch));
    if (!owner || *owner != runtime_host_presence::RuntimeHostOwnerState::Available) return;
    auto state = runtime_state_store::load_runtime_state();
    if (!state || !runtime_held_by_host(*state)) return;
    trace_runtime_host_loss(*state, clock);
    (void)runtime_state_store::finish_runtime_attempt("error", std::string(kRuntimeHostEnded), clock);
}

}  // namespace pyrrox::host_loss
