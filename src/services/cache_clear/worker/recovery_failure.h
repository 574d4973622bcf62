// Why a cache clear's network recovery failed: the stage it reached and the
// cause read from the failing text, the operation's failure that tells the
// user so, and the test that a recovery's result is clean. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "services/cache_clear/progress/cache_clear_progress.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kRecoveryResultNotClean{"cache_clear_recovery_result_not_clean"};

// The display names: "WaitHost", "DeadlineExceeded", ...
std::string_view recovery_stage_display_name(cache_clear::RecoveryStage stage);
std::string_view recovery_cause_display_name(cache_clear::RecoveryCause cause);

// The stage, the cause by the first rule that matches (byte for byte, case
// counting): exactly "cache_clear_concurrent_intent" or
// "runtime_intent_revision_stale", or longer than 29 bytes and beginning with
// the latter: concurrentIntent; containing "timeout" or "deadline":
// deadlineExceeded; exactly "cache_clear_network_residue_remains":
// residueRemains; containing "(os error 5)" or "(os error 1223)":
// permissionDenied; containing "owner" or "claim": ownershipRejected;
// beginning with "elevated network recovery failed exit_code=": childFailed;
// else nativeFailure. The exit code is set, whatever the cause, when that
// prefix is followed by an unsigned 32-bit decimal number alone (one leading
// "+" allowed). No revisions.
cache_clear::RecoveryFailure classify_recovery_failure_cause(cache_clear::RecoveryStage stage, std::string_view text);

// The classification with the expected revision set.
cache_clear::RecoveryFailure make_recovery_failure(std::uint64_t expected_revision, cache_clear::RecoveryStage stage,
                                                   std::string_view text);
cache_clear::RecoveryFailure make_elevated_child_failure(std::uint64_t expected_revision, std::string_view text);

inline constexpr std::string_view kNetworkRecoveryFailed = "network_recovery_failed";

// The operation's failure for a failed recovery: code "network_recovery_failed",
// detail "<stage>: <cause>" in their display names ("WaitHost:
// DeadlineExceeded"), the record itself beside them.
cache_clear_progress::CacheClearOperationError describe_network_recovery_failure(
    const cache_clear::RecoveryFailure& failure);

// A clean result: decision "clean", revision not below the expected one, no
// host and nothing of the runtime left ("cache_clear_recovery_result_not_clean").
Result<void> require_clean_recovery_result(const cache_clear::Snapshot& snapshot, std::uint64_t expected_revision);

}  // namespace pyrrox::cache_clear_worker
