// The purge's changes of the Store, each one transaction of the store (lock,
// fresh read, preserved history, commit read back): a target's outcome and
// `lastPurge`. The Store read back is the answer; its retired targets are
// the count the purge reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_purge {

inline constexpr std::int64_t kRoundOneBackOffMs = 15'000;
inline constexpr std::int64_t kLaterRoundBackOffMs = 60'000;

// Done (the folder is gone) or deferred with a reason.
struct PurgeOutcome {
    std::optional<std::string> deferred;
    static PurgeOutcome done() { return {}; }
    static PurgeOutcome defer(std::string reason) { return PurgeOutcome{std::move(reason)}; }
};

// Done removes every retired target that is the same target; deferred counts
// an attempt (held at 2^32 − 1) on the first one, puts it off by the round's
// back-off from `now_ms` (held at 2^63 − 1) and keeps the reason; no such
// target changes nothing but the revision. "active_profile" when the target
// is the active profile of the fresh read.
Result<cache_clear::Store> apply_purge_outcome(const cache_clear::CacheClearEnvironment& environment,
                                               const cache_clear::RetiredTarget& target, const PurgeOutcome& outcome,
                                               std::uint32_t round, std::int64_t now_ms, Clock& clock,
                                               Sleeper& sleeper);

// `lastPurge` := the status.
Result<cache_clear::Store> record_last_purge(const cache_clear::CacheClearEnvironment& environment,
                                             const cache_clear::PurgeStatus& status, Clock& clock, Sleeper& sleeper);

}  // namespace pyrrox::cache_clear_purge
