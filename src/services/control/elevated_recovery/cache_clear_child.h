// The elevated cache-clear child: started by the GUI's cache-clear worker
// when the GUI lacks elevation, to bring the network to a clean state for one
// stored operation. It claims the operation in the cache-clear store, runs
// the worker's own quiescence and recovery under a 120 s deadline, and leaves
// either a clean `recoveryResult` or its `recoveryFailure` for the GUI to
// read once it has exited. It writes nothing to standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "services/control/elevated_recovery/cache_clear_child_store.h"
#include "services/control/elevated_recovery/network_recovery_run.h"
#include "vocabulary/result.h"
#include "vocabulary/uuid.h"

namespace pyrrox::elevated_recovery {

inline constexpr const char* kCacheClearChildNeedsElevation = "cache_clear_child_requires_elevation";
inline constexpr std::chrono::seconds kChildRecoveryBudget{120};

using Deadline = std::chrono::steady_clock::time_point;

// What the child does beyond its own checks; `cache_clear_child_ops()` gives
// the machine's own (the recovery with an empty kernel state and no resource
// folder, as the elevated process has neither).
struct CacheClearChildOps {
    CacheClearChildStoreOps store;
    std::function<Result<cache_clear::CacheClearEnvironment>()> environment;
    std::function<Result<cache_clear::ProcessOwner>()> own_identity;
    std::function<Result<cache_clear::Snapshot>(Deadline)> quiesce;
    std::function<Result<cache_clear::Snapshot, cache_clear::RecoveryFailure>(
        std::string_view operation_id, const cache_clear::Snapshot& observed, Deadline)>
        recover;
};
CacheClearChildOps cache_clear_child_ops();

// "<Stage>: <Cause>" in their display names ("Receipt: NativeFailure").
std::string format_recovery_failure_message(const cache_clear::RecoveryFailure& failure);

// Within 120 s from now on the store's clock: the network observed (a failure
// is stage Preflight), still at the claimed revision ("cache_clear_concurrent_intent",
// Preflight, the observed revision), recovered (its failure unchanged), clean
// ("cache_clear_recovery_result_not_clean") and receipted. Those last two
// fail at stage Receipt. Every record expects the claimed revision.
Result<void, cache_clear::RecoveryFailure> run_cache_clear_child_recovery(
    const cache_clear::CacheClearEnvironment& environment, const CacheClearChildClaim& claim,
    const CacheClearChildOps& ops);

// Administrator rights ("cache_clear_child_requires_elevation"), the GUI
// parent's identity, the environment and this process's identity, the claim,
// this process's identity once more, then the recovery: success, or its
// failure stored (when the operation is still this child's; a failure to
// store it is dropped) and answered as its formatted message. Every failure
// before the recovery is its own text, and changes nothing.
Result<void> run_cache_clear_child(const uuid::Uuid& operation, std::uint64_t revision, const ParentIdentity& gui,
                                   const NetworkRecoveryServices& services,
                                   const CacheClearChildOps& ops = cache_clear_child_ops());

}  // namespace pyrrox::elevated_recovery
