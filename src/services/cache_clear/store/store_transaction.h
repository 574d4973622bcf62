// The one way the Store is changed, in every process: the store lock, the
// read under it, the copy of a file that was accepted only after repair, the
// check that the operation is still the caller's (when the change is bound to
// one), the caller's change in memory, the verified commit, and the lock
// released on every path. The file is unchanged unless the commit's atomic
// replace happened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr ErrorCode kOperationMissing{"cache_clear_operation_missing"};
inline constexpr ErrorCode kOperationSuperseded{"cache_clear_operation_superseded"};

struct CacheClearTransaction {
    // The operation the change belongs to: the Store must hold an operation of
    // this id, else "cache_clear_operation_missing" / "..._superseded".
    std::optional<std::string> operation_id;
    // The revision the caller read: the Store under the lock must still be at
    // it, else "cache_clear_state_concurrent_change", looked at before a
    // repaired file is preserved, so a lost race keeps no copy.
    std::optional<std::uint64_t> expected_revision;
    // Changes the Store in memory; its failure ends the transaction unwritten.
    std::function<Result<void>(Store&)> change;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// The Store as committed and read back.
Result<Store> run_cache_clear_transaction(const CacheClearEnvironment& environment,
                                          const CacheClearTransaction& transaction);

}  // namespace pyrrox::cache_clear
