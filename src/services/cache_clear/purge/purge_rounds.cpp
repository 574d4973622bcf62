/*
 * Runs the purge as a few delayed rounds over the retired targets. A round takes a snapshot of the
 * list, attempts the targets that are due, and commits each outcome to the store before publishing
 * the new status. An attempt turns its own failures into a deferral, while a failed store or
 * session call in the round loop ends the whole purge. One status object per round gathers the
 * counts, the last reason and the remaining targets.
 */
#include "services/cache_clear/purge/purge_rounds.h"

#include <limits>

#include "services/cache_clear/progress/publication.h"
#include "services/cache_clear/purge/identity_checked_delete.h"
#include "services/cache_clear/purge/purge_eligibility.h"
#include "services/cache_clear/purge/user_transaction.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/target_rules.h"

namespace pyrrox::cache_clear_purge {
namespace {

using std::chrono::steady_clock;

void add_held(std::uint64_t& total, std::uint64_t more) {
    // Compares with the room left, because the sum itself could wrap before it was tested.
    total = more > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                      : total + more;
}

// Wall time, because it is compared with and used to compute the `next_eligible_at_ms` kept in the
// store; durations and deadlines use the steady clock.
std::int64_t wall_ms(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
}

std::uint64_t elapsed_ms(const Clock& clock, steady_clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - since).count();
    // A negative difference becomes 0, as the cast would turn it into a huge unsigned number.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

PurgeOutcome defer_with(const Error& failure) { return PurgeOutcome::defer(failure.message); }

}  // namespace

PurgeOutcome attempt_purge_target(const PurgeContext& context, const cache_clear::CacheClearEnvironment& environment,
                                  const cache_clear::RetiredTarget& target, steady_clock::time_point round_deadline,
                                  std::uint64_t round_epoch, cache_clear::PurgeStatus& status) {
    auto user_busy = [&] { return user_transaction_active(context.session, round_epoch); };
    auto read = cache_clear::read_cache_clear_state(environment);
    if (!read) return defer_with(read.failure());
    // The cheap refusals come before the folder is touched. The same check is handed to the
    // deletion below, which repeats it on a fresh store for each slice.
    if (auto eligible = check_purge_target_eligible(read->store, target); !eligible) {
        return defer_with(eligible.failure());
    }
    if (user_busy()) return PurgeOutcome::defer(std::string(kUserTransaction.name()));
    auto folder = cache_clear::resolve_cache_clear_target_path(environment, target.target);
    if (!folder) return defer_with(folder.failure());
    auto identity = cache_clear::read_directory_identity(*folder);
    if (!identity) return defer_with(identity.failure());
    // A folder that is already gone counts as done, so its retired entry is removed rather than
    // retried.
    if (!*identity) return PurgeOutcome::done();
    auto held = context.live_owner(*folder, target.owners, round_deadline);
    if (!held) return defer_with(held.failure());
    if (*held) return PurgeOutcome::defer(std::string(kOwnerAlive.name()));
    // Asked again because the owner check may have taken a while, and the user may have become
    // active during it.
    if (user_busy()) return PurgeOutcome::defer(std::string(kUserTransaction.name()));

    auto prepared = prepare_identity_checked_delete(environment, target);
    if (!prepared) return defer_with(prepared.failure());
    // The folder can also vanish between the identity read above and the preparation, which is the
    // same success.
    if (!*prepared) return PurgeOutcome::done();
    DeletionChecks checks;
    checks.target_eligible = check_purge_target_eligible;
    checks.user_transaction_active = user_busy;
    checks.round_deadline = round_deadline;
    checks.clock = context.clock;
    checks.sleeper = context.sleeper;
    auto deleted = delete_with_identity_check(**prepared, environment, target, checks);
    // Added before the result is examined, so a deletion cut short still reports its partial work.
    // The counts must be read before the reset, which drops them along with the handles and
    // listings.
    add_held(status.visited, (*prepared)->visited);
    add_held(status.deleted, (*prepared)->deleted);
    prepared->reset();
    if (!deleted) return defer_with(deleted.failure());
    return PurgeOutcome::done();
}

Result<void> purge_cache_clear_profiles(const PurgeContext& context,
                                        const cache_clear::CacheClearEnvironment& environment) {
    Clock& clock = *context.clock;
    Sleeper& sleeper = *context.sleeper;
    auto publish = [&](const cache_clear::PurgeStatus& status) {
        cache_clear_progress::publish_purge_status(context.app, status);
    };
    for (std::uint32_t round = 1; round <= kRoundDelays.size(); ++round) {
        // Rounds count from 1 and the delays from index 0. The delay precedes the round's start
        // time, so waiting does not use up its 10 s.
        sleeper.sleep_for(kRoundDelays[round - 1]);
        const auto started = clock.steady_now();
        const auto deadline = started + kRoundTime;
        auto read = cache_clear::read_cache_clear_state(environment);
        if (!read) return read.failure();
        // The round works on this snapshot, so the commits below can shorten the stored list
        // without disturbing the loop.
        const std::vector<cache_clear::RetiredTarget> targets = std::move(read->store.retired_targets);
        // Taken once per round and passed to each user check, so all of them in the round compare
        // against the same epoch.
        auto epoch = session_store::read_session_operation_epoch(context.session);
        if (!epoch) return epoch.failure();

        cache_clear::PurgeStatus status;
        status.round = round;
        status.worker_active = true;
        status.round_active = true;
        status.remaining_targets = targets.size();
        publish(status);

        for (const auto& target : targets) {
            // Stopping here leaves the remaining targets without a counted attempt or back-off. If
            // the deadline has passed and the user is active too, the deadline is the reason
            // given.
            if (clock.steady_now() >= deadline || user_transaction_active(context.session, *epoch)) {
                status.last_error = std::string(clock.steady_now() >= deadline ? kRoundBudget.name()
                                                                               : kUserTransaction.name());
                break;
            }
            // Back-offs fit the delays: a target put off by 15 s in round 1 is due again in round
            // 2, which starts at least 15 s after round 1 ended, provided the wall clock is not
            // set back.
            if (target.next_eligible_at_ms > wall_ms(clock)) continue;
            const PurgeOutcome outcome = attempt_purge_target(context, environment, target, deadline, *epoch, status);
            if (outcome.deferred) status.last_error = outcome.deferred;
            // The store is reread under its lock here, and a target that is the active profile by
            // then makes the change fail, which ends the purge instead of deferring the target.
            auto applied = apply_purge_outcome(environment, target, outcome, round, wall_ms(clock), clock, sleeper);
            if (!applied) return applied.failure();
            // Counted from the committed store, so targets retired by others since the snapshot
            // are included.
            status.remaining_targets = applied->retired_targets.size();
            status.elapsed_ms = elapsed_ms(clock, started);
            publish(status);
        }

        status.round_active = false;
        status.elapsed_ms = elapsed_ms(clock, started);
        // Recorded while `worker_active` is still true, since another round may follow; the count
        // read back then decides whether one does.
        auto ended = record_last_purge(environment, status, clock, sleeper);
        if (!ended) return ended.failure();
        status.remaining_targets = ended->retired_targets.size();
        publish(status);

        // With nothing retired, the purge finishes here after the first 2 s delay. The second
        // record is needed because the one above still shows an active worker.
        if (round == kRoundDelays.size() || status.remaining_targets == 0) {
            status.worker_active = false;
            auto finished = record_last_purge(environment, status, clock, sleeper);
            if (!finished) return finished.failure();
            publish(status);
            return success();
        }
    }
    return success();
}

}  // namespace pyrrox::cache_clear_purge
