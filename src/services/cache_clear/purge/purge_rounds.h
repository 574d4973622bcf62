// The purge's rounds: at most three, after 2, 15 and 60 s, each at most 10 s
// of work on the retired targets listed at its start, giving way to the user
// at once; every change of the status goes to the store under its lock and to
// the published progress (`publish_purge_status`). A target's trouble defers
// that target; only a failure of the store, the session or a transaction ends
// the purge, with that failure's text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "services/cache_clear/purge/purge_context.h"
#include "services/cache_clear/purge/purge_store_changes.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_purge {

inline constexpr ErrorCode kOwnerAlive{"owner_alive"};
inline constexpr std::array<std::chrono::seconds, 3> kRoundDelays{std::chrono::seconds{2}, std::chrono::seconds{15},
                                                                  std::chrono::seconds{60}};
inline constexpr std::chrono::seconds kRoundTime{10};

// One target of a round, its deletion counted into `status` whatever its end.
PurgeOutcome attempt_purge_target(const PurgeContext& context, const cache_clear::CacheClearEnvironment& environment,
                                  const cache_clear::RetiredTarget& target,
                                  std::chrono::steady_clock::time_point round_deadline, std::uint64_t round_epoch,
                                  cache_clear::PurgeStatus& status);

Result<void> purge_cache_clear_profiles(const PurgeContext& context,
                                        const cache_clear::CacheClearEnvironment& environment);

}  // namespace pyrrox::cache_clear_purge
