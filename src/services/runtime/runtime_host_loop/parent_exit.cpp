#include "services/runtime/runtime_host_loop/parent_exit.h"

#include "foundation/timestamp.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::runtime_host_loop {
namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeIntentV2;

// The loaded intent with `desiredRunning` false at the next revision, written
// only while the intent on disk is still at `revision`. The snapshot is left
// as it is: the stop that follows publishes it.
Result<void> write_revoked_intent(std::uint64_t revision, Clock& clock, Sleeper& sleeper) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    return runtime_state_store::update_runtime_state(
        [&](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
            RuntimeIntentV2 intent = locked.files().intent;
            if (intent.revision != revision) {
                return runtime_state_store::make_intent_revision_stale_error(revision, intent.revision);
            }
            auto next = runtime_state_store::next_intent_revision(revision);
            if (!next) return next.failure();
            intent.schema_version = runtime_state::kRuntimeSchemaVersion;
            intent.revision = *next;
            intent.desired_running = false;
            intent.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
            return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
        },
        clock, sleeper);
}

}  // namespace

Result<PersistedRuntimeState> handle_runtime_host_parent_exit(const PersistedRuntimeState& state,
                                                              std::optional<std::uint64_t> last_seen_revision,
                                                              Clock& clock, Sleeper& sleeper) {
    const std::uint64_t revision = state.intent_revision;
    // Nothing to withdraw, or a newer request the host never acted on: it stands.
    if (!state.desired_running) return state;
    if (last_seen_revision && *last_seen_revision != revision) return state;

    auto revoked = write_revoked_intent(revision, clock, sleeper);
    // A GUI staged a newer intent between the decision and the lock: that one stands.
    if (revoked || runtime_state_store::is_intent_revision_stale(revoked.failure())) {
        return runtime_state_store::load_runtime_state(clock, sleeper);
    }
    return revoked.failure();
}

}  // namespace pyrrox::runtime_host_loop
