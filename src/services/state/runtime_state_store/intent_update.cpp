/*
 * Changes the stored intent by optimistic concurrency: read it without holding the locks across
 * the decision, decide, then write only if the revision is still the one read. A stale revision
 * starts the round again with a fresh read and a fresh decision, up to a fixed number of attempts.
 * Any other failure ends the update at once, labelled with the stage it came from.
 */
#include "services/state/runtime_state_store/intent_update.h"

#include "foundation/timestamp.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"

namespace pyrrox::runtime_state_store {

Result<RuntimeIntentV2> rewrite_runtime_intent(std::uint64_t expected_revision, const IntentChange& change,
                                               Clock& clock, Sleeper& sleeper) {
    // Taken before the state's own lock and held until the write is done.
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();
    return update_runtime_state(
        [&](LockedRuntimeState& locked) -> Result<RuntimeIntentV2> {
            RuntimeIntentV2 intent = locked.files().intent;
            // Compared under the lock: if the caller read 5 and another writer has since stored 6,
            // nothing is written and the stale error carries both numbers.
            if (intent.revision != expected_revision) {
                return make_intent_revision_stale_error(expected_revision, intent.revision);
            }
            auto next = next_intent_revision(intent.revision);
            if (!next) return next.failure();
            change(intent);
            // Set after the change has run, so whatever it did to these three fields is
            // overwritten.
            intent.schema_version = runtime_state::kRuntimeSchemaVersion;
            intent.revision = *next;
            intent.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
            if (auto written = write_runtime_intent(locked.paths().intent, intent); !written) {
                return written.failure();
            }
            return intent;
        },
        clock, sleeper);
}

Result<IntentUpdated, IntentUpdateFailure> update_runtime_intent(
    const IntentChangeDecision& decide, const std::function<Result<RuntimeIntentV2>()>& read_intent, Clock& clock,
    Sleeper& sleeper) {
    std::optional<Error> stale;
    for (int attempt = 0; attempt < kIntentUpdateAttempts; ++attempt) {
        auto read = read_intent();
        if (!read) return IntentUpdateFailure{IntentUpdateStage::read, std::move(read).failure()};
        auto decided = decide(*read);
        if (!decided) return IntentUpdateFailure{IntentUpdateStage::decide, std::move(decided).failure()};
        // No change wanted: the intent just read is returned, marked as not written, and its
        // revision stays.
        if (!*decided) return IntentUpdated{std::move(read).value(), false};
        auto written = rewrite_runtime_intent(read->revision, **decided, clock, sleeper);
        if (written) return IntentUpdated{std::move(written).value(), true};
        if (!is_intent_revision_stale(written.failure())) {
            return IntentUpdateFailure{IntentUpdateStage::write, std::move(written).failure()};
        }
        stale = std::move(written).failure();
    }
    // The loop ends only after a stale write in each attempt, so the error is set here as long as
    // the attempt limit is at least 1.
    return IntentUpdateFailure{IntentUpdateStage::retry_limit, std::move(*stale)};
}

Result<IntentUpdated, IntentUpdateFailure> update_runtime_intent(const IntentChangeDecision& decide, Clock& clock,
                                                                 Sleeper& sleeper) {
    return update_runtime_intent(
        decide, [&] { return prepare_runtime_state_dir(clock, sleeper); }, clock, sleeper);
}

}  // namespace pyrrox::runtime_state_store
