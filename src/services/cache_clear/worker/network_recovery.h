// The network recovery of a cache clear: the runtime intent stopped, the
// runtime host waited for, the kernel, routes, TUN, proxy and filters cleaned
// up and the clear tombstone written, then a final inspection that must find
// nothing and the last revision written. The elevated GUI does it on its
// worker thread; a GUI without elevation has the elevated recovery child do
// it and checks the receipt the child left in the store. Every failure is a
// `RecoveryFailure` naming the stage and the cause.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "services/cache_clear/worker/network_quiescence.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/runtime/elevated_launch/elevated_launch.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kConcurrentIntent{"cache_clear_concurrent_intent"};
inline constexpr ErrorCode kNetworkResidueRemains{"cache_clear_network_residue_remains"};
inline constexpr ErrorCode kHostExitTimeout{"cache_clear_host_exit_timeout"};
inline constexpr ErrorCode kOperationIdInvalid{"cache_clear_operation_id_invalid"};
inline constexpr ErrorCode kRecoveryChildMissing{"cache_clear_recovery_child_missing"};
inline constexpr ErrorCode kRecoveryOwnerChanged{"cache_clear_recovery_result_owner_changed"};
inline constexpr ErrorCode kRecoveryChildStillActive{"cache_clear_recovery_child_still_active"};
inline constexpr ErrorCode kRecoveryResultMissing{"cache_clear_recovery_result_missing"};
inline constexpr std::chrono::milliseconds kHostExitPoll{100};

// What the clean-up stops and clears with: the GUI's kernel process state and
// resource folder, or the elevated child's own empty state and no folder.
struct KernelCleanupContext {
    kernel_process::KernelProcessState* state = nullptr;
    std::optional<platform::Path> resource_folder;
};

// Everything the recovery does outside its own logic; `recovery_ops()` gives
// the machine's own. The clocks are the inspection's.
struct RecoveryOps {
    QuiescenceOps quiescence = quiescence_ops();
    std::function<Result<bool>()> is_running_as_admin;
    std::function<Result<elevated_recovery::ParentIdentity>()> current_parent;
    std::function<Result<void>(const elevated_recovery::ElevatedRecoveryRequest&)> launch_elevated;
    std::function<Result<cache_clear::CacheClearEnvironment>()> environment;
    kernel_launch::StartupCleanupContext cleanup;
};
RecoveryOps recovery_ops();

// D is the snapshot's revision. "clean": the snapshot confirmed by a new
// inspection (same revision, still clean). "waitExistingHost": the host
// waited for, then the final inspection must see D. "recover": elevated, the
// stop intent (D + 1), the host waited for, the clean-up and the tombstone
// (D + 2); not elevated, the elevated child, whose clean result's revision is
// then D. The final inspection must see exactly D and be clean.
Result<cache_clear::Snapshot, cache_clear::RecoveryFailure> recover_network_for_cache_clear(
    std::string_view operation_id, const cache_clear::Snapshot& snapshot, const KernelCleanupContext& kernel,
    std::chrono::steady_clock::time_point deadline, const RecoveryOps& ops = recovery_ops());

// The intent rewritten with the next revision and nothing desired, under the
// coordinator (waited for at most 2 s and never past the deadline) and the
// runtime state's locks, when it still has `expected_revision`.
Result<std::uint64_t> stop_runtime_intent_for_cache_clear(std::uint64_t expected_revision,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          const RecoveryOps& ops = recovery_ops());

// Polls every 100 ms, holding no lock between polls, until no process with
// the host's pid and creation time runs. While it runs the intent must keep
// `expected_revision` and want nothing ("cache_clear_concurrent_intent"); at
// the deadline "cache_clear_host_exit_timeout". A host that ended at or after
// the deadline: "cache_clear_deadline_exceeded".
Result<void> wait_runtime_host_exit_for_cache_clear(std::uint64_t creation_time, std::uint32_t pid,
                                                    std::uint64_t expected_revision,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const RecoveryOps& ops = recovery_ops());

// Under the coordinator (bounded by the deadline alone): the intent still
// `expected_revision` and wanting nothing, the kernel clean-up (its failures
// joined with "; "), the filtering-platform policy cleared, the tombstone
// written. Gives the tombstone's revision.
Result<std::uint64_t> clean_network_for_cache_clear(const KernelCleanupContext& kernel,
                                                    std::uint64_t expected_revision,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const RecoveryOps& ops = recovery_ops());

// The GUI without elevation: the elevated child launched for this operation
// and D and waited for, then its receipt in the store checked. Gives the
// revision of the child's clean result.
Result<std::uint64_t, cache_clear::RecoveryFailure> run_elevated_cache_clear_recovery(
    std::string_view operation_id, std::uint64_t expected_revision, const RecoveryOps& ops = recovery_ops());

// The receipt the child left in the store, in order: an operation
// ("cache_clear_operation_missing") with a child ("..._recovery_child_missing"),
// still this operation of this owner, expecting this revision, recovering
// with its worker active, nothing signed out and no error
// ("cache_clear_recovery_result_owner_changed"), and a child that has ended
// ("cache_clear_recovery_child_still_active", or the identity reader's code).
// Gives the operation.
Result<cache_clear::StoredOperation> check_recovery_child_receipt(const cache_clear::Store& store,
                                                                  std::string_view operation_id,
                                                                  const elevated_recovery::ParentIdentity& owner,
                                                                  std::uint64_t expected_revision);
// Those checks, then a clean result for that revision
// ("cache_clear_recovery_result_missing", "..._not_clean"). Gives its revision.
Result<std::uint64_t> check_recovery_result_receipt(const cache_clear::Store& store, std::string_view operation_id,
                                                    const elevated_recovery::ParentIdentity& owner,
                                                    std::uint64_t expected_revision);

}  // namespace pyrrox::cache_clear_worker
