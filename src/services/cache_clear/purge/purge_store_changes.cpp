#include "services/cache_clear/purge/purge_store_changes.h"

#include <algorithm>
#include <limits>

#include "platform/threads.h"
#include "services/cache_clear/purge/purge_eligibility.h"
#include "services/cache_clear/purge/purge_worker.h"
#include "services/cache_clear/store/store_transaction.h"

namespace pyrrox::cache_clear_purge {
namespace {

// The store lock is shared with this process's cache-clear worker, the
// start-up and the elevated recovery child, each of which waits at most 2 s
// for it. A thread in background mode gets the processor only when nothing
// else wants it, so on a busy machine the few milliseconds a transaction
// needs can stretch past that wait while it holds the lock. The purge's
// transactions therefore run at the thread's own priority, and background
// mode resumes once the lock is released; a purge that cannot resume it ends
// as one that could not begin it.
Result<cache_clear::Store> run_purge_transaction(const cache_clear::CacheClearEnvironment& environment,
                                                 const cache_clear::CacheClearTransaction& transaction) {
    const bool background = platform::in_thread_background_mode();
    if (background) (void)platform::end_thread_background_mode();
    auto committed = cache_clear::run_cache_clear_transaction(environment, transaction);
    if (background && !platform::begin_thread_background_mode() && committed) {
        return fail(std::string(kBackgroundPriorityUnavailable));
    }
    return committed;
}

}  // namespace

Result<cache_clear::Store> apply_purge_outcome(const cache_clear::CacheClearEnvironment& environment,
                                               const cache_clear::RetiredTarget& target, const PurgeOutcome& outcome,
                                               std::uint32_t round, std::int64_t now_ms, Clock& clock,
                                               Sleeper& sleeper) {
    cache_clear::CacheClearTransaction transaction;
    transaction.clock = &clock;
    transaction.sleeper = &sleeper;
    transaction.change = [&](cache_clear::Store& store) -> Result<void> {
        if (is_active_profile(store, target.target)) return fail_code(kActiveProfile);
        auto& kept = store.retired_targets;
        auto same = [&](const cache_clear::RetiredTarget& entry) { return is_same_retired_target(entry, target); };
        if (!outcome.deferred) {
            kept.erase(std::remove_if(kept.begin(), kept.end(), same), kept.end());
            return success();
        }
        auto found = std::find_if(kept.begin(), kept.end(), same);
        if (found == kept.end()) return success();
        if (found->attempts < std::numeric_limits<std::uint32_t>::max()) ++found->attempts;
        const std::int64_t back_off = round == 1 ? kRoundOneBackOffMs : kLaterRoundBackOffMs;
        found->next_eligible_at_ms = now_ms > std::numeric_limits<std::int64_t>::max() - back_off
                                         ? std::numeric_limits<std::int64_t>::max()
                                         : now_ms + back_off;
        found->deferred_reason = *outcome.deferred;
        return success();
    };
    return run_purge_transaction(environment, transaction);
}

Result<cache_clear::Store> record_last_purge(const cache_clear::CacheClearEnvironment& environment,
                                             const cache_clear::PurgeStatus& status, Clock& clock, Sleeper& sleeper) {
    cache_clear::CacheClearTransaction transaction;
    transaction.clock = &clock;
    transaction.sleeper = &sleeper;
    transaction.change = [&](cache_clear::Store& store) -> Result<void> {
        store.last_purge = status;
        return success();
    };
    return run_purge_transaction(environment, transaction);
}

}  // namespace pyrrox::cache_clear_purge
