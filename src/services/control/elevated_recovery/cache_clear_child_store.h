// The cache-clear child's three changes of the store: the claim of the
// operation, the receipt of a clean recovery and the record of its failure.
// Each is one store transaction (a file accepted only after repair is kept
// before it is replaced), and each trusts of the user-writable store nothing
// but what it checks: the operation, its GUI's pid and creation time, the
// revision expected, the phase, the flags and the time of its last update.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_records.h"
#include "services/common/network_recovery/process_mode_args.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::elevated_recovery {

inline constexpr ErrorCode kChildClaimRejected{"cache_clear_child_claim_rejected"};
inline constexpr ErrorCode kOperationTimeInvalid{"cache_clear_operation_time_invalid"};
inline constexpr ErrorCode kChildClaimExpired{"cache_clear_child_claim_expired"};
inline constexpr ErrorCode kParentExited{"cache_clear_parent_exited"};
inline constexpr ErrorCode kRecoveryResultNoLongerOwned{"cache_clear_recovery_result_no_longer_owned"};
// How long after the operation's last update a child may still claim it.
inline constexpr std::chrono::seconds kChildClaimWindow{120};

// What the claim and the receipt are checked against.
struct CacheClearChildClaim {
    std::string operation_id;  // canonical text
    std::uint64_t revision = 0;
    network_recovery::ParentIdentity gui;
    cache_clear::ProcessOwner child;
};

// What the transactions read of the machine beyond the store; the real ones
// by default.
struct CacheClearChildStoreOps {
    Clock* clock = &system_clock();  // the wall clock of `updatedAt`, the lock's retries
    Sleeper* sleeper = &real_sleeper();
    std::function<Result<std::optional<cache_clear::ProcessBirth>>(std::uint32_t pid)> read_process;
};

// The operation still this claim's: its id, its GUI, the revision, the child,
// "recovering" with the worker active, nothing signed out and no error
// ("cache_clear_recovery_result_owner_changed").
Result<void> check_cache_clear_child_ownership(const cache_clear::StoredOperation& operation,
                                               const CacheClearChildClaim& claim);

// The operation of that id ("cache_clear_operation_missing" without one)
// owned by the GUI, expecting the revision, without a child, "recovering"
// with its worker active, nothing signed out and no error, else
// "cache_clear_child_claim_rejected"; `updatedAt` an RFC 3339 time
// ("cache_clear_operation_time_invalid") at most now and less than 120 s
// before it ("cache_clear_child_claim_expired"); the GUI still running with
// its creation time ("cache_clear_parent_exited", a lookup's failure as it
// is). Then `child` is the claim's child. The store's codes pass through.
Result<void> claim_cache_clear_operation(const cache_clear::CacheClearEnvironment& environment,
                                         const CacheClearChildClaim& claim, const CacheClearChildStoreOps& ops = {});

// Bound to the operation ("cache_clear_operation_superseded"), the ownership
// check, no result of either kind yet and the GUI still running with its
// recorded creation time ("cache_clear_recovery_result_no_longer_owned", a
// lookup's failure as it is); then `recoveryResult` is `result` with no host,
// nothing left and the decision "clean".
Result<void> record_cache_clear_child_receipt(const cache_clear::CacheClearEnvironment& environment,
                                              const CacheClearChildClaim& claim, const cache_clear::Snapshot& result,
                                              const CacheClearChildStoreOps& ops = {});

// The same checks, then `recoveryFailure` is `failure`.
Result<void> record_cache_clear_child_failure(const cache_clear::CacheClearEnvironment& environment,
                                              const CacheClearChildClaim& claim,
                                              const cache_clear::RecoveryFailure& failure,
                                              const CacheClearChildStoreOps& ops = {});

}  // namespace pyrrox::elevated_recovery
