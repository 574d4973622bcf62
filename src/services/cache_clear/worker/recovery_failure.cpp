/*
 * Turns the text of a failed network recovery into a typed record and then into the failure the
 * operation reports, and tests whether a finished recovery left nothing behind. The makers build
 * on one another: the classifier reads cause and exit code from the text, the next adds the
 * expected revision, and the elevated-child form fixes the stage. No state is kept, so the
 * functions can be called in any order.
 */
#include "services/cache_clear/worker/recovery_failure.h"

#include <array>
#include <charconv>
#include <limits>

namespace pyrrox::cache_clear_worker {

using cache_clear::RecoveryCause;
using cache_clear::RecoveryFailure;
using cache_clear::RecoveryStage;

namespace {

constexpr std::string_view kStaleRevision = "runtime_intent_revision_stale";
constexpr std::string_view kChildExitPrefix = "elevated network recovery failed exit_code=";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The order of the tests is part of the result, because one text can match several. "deadline
// passed (os error 5)" is DeadlineExceeded, not PermissionDenied, and the child-exit prefix
// followed by "1 timeout" is DeadlineExceeded too. Moving a line changes the cause reported for
// such texts.
RecoveryCause classify_cause(std::string_view text) {
    if (text == "cache_clear_concurrent_intent" || text == kStaleRevision) return RecoveryCause::ConcurrentIntent;
    if (text.size() > kStaleRevision.size() && text.starts_with(kStaleRevision)) return RecoveryCause::ConcurrentIntent;
    if (contains(text, "timeout") || contains(text, "deadline")) return RecoveryCause::DeadlineExceeded;
    if (text == "cache_clear_network_residue_remains") return RecoveryCause::ResidueRemains;
    // The closing bracket belongs to the match: without it "(os error 50)" would count as error 5.
    if (contains(text, "(os error 5)") || contains(text, "(os error 1223)")) return RecoveryCause::PermissionDenied;
    if (contains(text, "owner") || contains(text, "claim")) return RecoveryCause::OwnershipRejected;
    if (text.starts_with(kChildExitPrefix)) return RecoveryCause::ChildFailed;
    return RecoveryCause::NativeFailure;
}

// Accepts a number only if it fills the rest of the text. After the prefix, "+7" gives 7, while
// "++7", "-1" and "12 " give nothing; 4294967295 is the largest value taken, and 4294967296
// overflows to no code.
std::optional<std::uint32_t> child_exit_code(std::string_view text) {
    if (!text.starts_with(kChildExitPrefix)) return std::nullopt;
    std::string_view digits = text.substr(kChildExitPrefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::uint32_t code = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return code;
}

}  // namespace

// The enum's numeric value is the index, so the names must stand in enumerator order. A value past
// the end makes `at` throw std::out_of_range.
std::string_view recovery_stage_display_name(RecoveryStage stage) {
    static constexpr std::array<std::string_view, 8> kNames{"Preflight", "Elevation",    "StopIntent",    "WaitHost",
                                                            "Cleanup",   "FinalInspect", "ElevatedChild", "Receipt"};
    return kNames.at(static_cast<std::size_t>(stage));
}

std::string_view recovery_cause_display_name(RecoveryCause cause) {
    static constexpr std::array<std::string_view, 7> kNames{"ConcurrentIntent", "DeadlineExceeded", "ResidueRemains",
                                                            "PermissionDenied", "OwnershipRejected", "ChildFailed",
                                                            "NativeFailure"};
    return kNames.at(static_cast<std::size_t>(cause));
}

RecoveryFailure classify_recovery_failure_cause(RecoveryStage stage, std::string_view text) {
    RecoveryFailure failure;
    failure.stage = stage;
    failure.cause = classify_cause(text);
    // A code that is set always comes with ChildFailed, since the prefix and digits alone match no
    // earlier rule. The reverse does not hold: "exit_code=abc" after the same opening is
    // ChildFailed without a code.
    failure.child_exit_code = child_exit_code(text);
    return failure;
}

RecoveryFailure make_recovery_failure(std::uint64_t expected_revision, RecoveryStage stage, std::string_view text) {
    RecoveryFailure failure = classify_recovery_failure_cause(stage, text);
    failure.expected_revision = expected_revision;
    return failure;
}

RecoveryFailure make_elevated_child_failure(std::uint64_t expected_revision, std::string_view text) {
    return make_recovery_failure(expected_revision, RecoveryStage::ElevatedChild, text);
}

cache_clear_progress::CacheClearOperationError describe_network_recovery_failure(const RecoveryFailure& failure) {
    // Only the two names reach the detail; the failing text is not kept, and the exit code and
    // revision travel in the attached record.
    std::string detail(recovery_stage_display_name(failure.stage));
    detail += ": ";
    detail += recovery_cause_display_name(failure.cause);
    return cache_clear_progress::CacheClearOperationError{std::string(kNetworkRecoveryFailed), std::move(detail),
                                                          failure};
}

Result<void> require_clean_recovery_result(const cache_clear::Snapshot& snapshot, std::uint64_t expected_revision) {
    // The decision alone is not enough: each leftover is tested as well. With 7 expected,
    // revisions 7 and 9 pass and 6 fails.
    const bool clean = snapshot.decision == cache_clear::CacheClearDecision::Clean &&
                       snapshot.revision >= expected_revision && !snapshot.host && !snapshot.active_intent &&
                       !snapshot.managed_process && !snapshot.routes && !snapshot.tun && !snapshot.wfp &&
                       !snapshot.proxy;
    if (!clean) return fail_code(kRecoveryResultNotClean);
    return success();
}

}  // namespace pyrrox::cache_clear_worker
