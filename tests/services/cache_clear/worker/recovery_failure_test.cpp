// The failure record of a network recovery: the cause read from a failing
// text (rules in their order), the child's exit code, the expected revision,
// and what counts as a clean result.
#include "services/cache_clear/worker/recovery_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pyrrox::cache_clear_worker {
namespace {

using cache_clear::CacheClearDecision;
using cache_clear::RecoveryCause;
using cache_clear::RecoveryStage;
using cache_clear::Snapshot;

TEST(ClassifyRecoveryFailureCause, TheFirstRuleThatMatchesDecides) {
    struct Case {
        std::string text;
        RecoveryCause cause;
        std::optional<std::uint32_t> exit_code = std::nullopt;
    };
    const std::string stale = "runtime_intent_revision_stale";
    const Case cases[] = {
        {"cache_clear_concurrent_intent", RecoveryCause::ConcurrentIntent},
        {stale, RecoveryCause::ConcurrentIntent},
        {stale + ": expected=4 actual=5", RecoveryCause::ConcurrentIntent},
        // 29 bytes exactly is rule 1; one byte more is rule 2; a prefix of it is neither.
        {stale + "x", RecoveryCause::ConcurrentIntent},
        {"runtime_intent_revision_stal", RecoveryCause::NativeFailure},
        {"cache_clear_concurrent_intent_timeout", RecoveryCause::DeadlineExceeded},
        {"x runtime_intent_revision_stale", RecoveryCause::NativeFailure},
        // "timeout" before "owner", and before "(os error 5)".
        {"cache_clear_host_exit_timeout", RecoveryCause::DeadlineExceeded},
        {"owner lock timeout", RecoveryCause::DeadlineExceeded},
        {"runtime state lock timeout (x): Access is denied. (os error 5)", RecoveryCause::DeadlineExceeded},
        {"cache_clear_deadline_exceeded", RecoveryCause::DeadlineExceeded},
        {"cache_clear_elevated_recovery_timeout", RecoveryCause::DeadlineExceeded},
        {"Timeout", RecoveryCause::NativeFailure},
        {"cache_clear_network_residue_remains", RecoveryCause::ResidueRemains},
        {"cache_clear_network_residue_remains ", RecoveryCause::NativeFailure},
        {"failed to launch elevated network recovery: The operation was canceled by the user. (os error 1223)",
         RecoveryCause::PermissionDenied},
        {"clear failed: Access is denied. (os error 5)", RecoveryCause::PermissionDenied},
        {"(os error 50)", RecoveryCause::NativeFailure},
        {"cache_clear_recovery_result_owner_changed", RecoveryCause::OwnershipRejected},
        {"claim refused", RecoveryCause::OwnershipRejected},
        // The exit-code forms; the code is read whatever rule decides the cause.
        {"elevated network recovery failed exit_code=3", RecoveryCause::ChildFailed, 3},
        {"elevated network recovery failed exit_code=+3", RecoveryCause::ChildFailed, 3},
        {"elevated network recovery failed exit_code=4294967295", RecoveryCause::ChildFailed, 4294967295u},
        {"elevated network recovery failed exit_code=4294967296", RecoveryCause::ChildFailed},
        {"elevated network recovery failed exit_code=-3", RecoveryCause::ChildFailed},
        {"elevated network recovery failed exit_code=++3", RecoveryCause::ChildFailed},
        {"elevated network recovery failed exit_code=3 more", RecoveryCause::ChildFailed},
        {"elevated network recovery failed exit_code=", RecoveryCause::ChildFailed},
        {"elevated network recovery failed exit_code=5(os error 5)", RecoveryCause::PermissionDenied},
        {"x elevated network recovery failed exit_code=3", RecoveryCause::NativeFailure},
        {"", RecoveryCause::NativeFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto failure = classify_recovery_failure_cause(RecoveryStage::Cleanup, c.text);
        EXPECT_EQ(failure.stage, RecoveryStage::Cleanup);
        EXPECT_EQ(failure.cause, c.cause);
        EXPECT_EQ(failure.child_exit_code, c.exit_code);
        EXPECT_FALSE(failure.expected_revision);
        EXPECT_FALSE(failure.observed_revision);
    }
}

TEST(MakeRecoveryFailure, CarriesTheExpectedRevisionOnly) {
    const auto failure = make_recovery_failure(12, RecoveryStage::StopIntent, "runtime intent revision overflow");
    EXPECT_EQ(failure.stage, RecoveryStage::StopIntent);
    EXPECT_EQ(failure.cause, RecoveryCause::NativeFailure);
    EXPECT_EQ(failure.expected_revision, 12u);
    EXPECT_FALSE(failure.observed_revision);
    const auto child = make_elevated_child_failure(4, "elevated network recovery failed exit_code=1");
    EXPECT_EQ(child.stage, RecoveryStage::ElevatedChild);
    EXPECT_EQ(child.cause, RecoveryCause::ChildFailed);
    EXPECT_EQ(child.child_exit_code, 1u);
    EXPECT_EQ(child.expected_revision, 4u);
    EXPECT_EQ(recovery_stage_display_name(RecoveryStage::FinalInspect), "FinalInspect");
    EXPECT_EQ(recovery_cause_display_name(RecoveryCause::OwnershipRejected), "OwnershipRejected");
}

TEST(DescribeNetworkRecoveryFailure, TheStageAndTheCauseInTheirDisplayNames) {
    const auto failure = make_recovery_failure(3, RecoveryStage::WaitHost, "cache_clear_host_exit_timeout");
    const auto error = describe_network_recovery_failure(failure);
    EXPECT_EQ(error.code, "network_recovery_failed");
    EXPECT_EQ(error.detail, "WaitHost: DeadlineExceeded");
    EXPECT_EQ(error.recovery_failure, failure);
    EXPECT_EQ(describe_network_recovery_failure(
                  classify_recovery_failure_cause(RecoveryStage::ElevatedChild, "cache_clear_recovery_result_owner_changed"))
                  .detail,
              "ElevatedChild: OwnershipRejected");
}

TEST(RequireCleanRecoveryResult, NothingLeftAndNoOlderRevision) {
    Snapshot clean;
    clean.revision = 9;
    clean.applied_revision = 9;
    EXPECT_TRUE(require_clean_recovery_result(clean, 9));
    EXPECT_TRUE(require_clean_recovery_result(clean, 8));
    struct Case {
        const char* name;
        void (*spoil)(Snapshot&);
    };
    const Case cases[] = {
        {"an older revision", [](Snapshot& s) { s.revision = 8; }},
        {"not clean", [](Snapshot& s) { s.decision = CacheClearDecision::WaitExistingHost; }},
        {"a host", [](Snapshot& s) { s.host = cache_clear::HostIdentity{}; }},
        {"an active intent", [](Snapshot& s) { s.active_intent = true; }},
        {"a kernel", [](Snapshot& s) { s.managed_process = true; }},
        {"routes", [](Snapshot& s) { s.routes = true; }},
        {"a TUN", [](Snapshot& s) { s.tun = true; }},
        {"filters", [](Snapshot& s) { s.wfp = true; }},
        {"a proxy", [](Snapshot& s) { s.proxy = true; }},
    };
    for (const Case& c : cases) {
        Snapshot spoiled = clean;
        c.spoil(spoiled);
        auto checked = require_clean_recovery_result(spoiled, 9);
        EXPECT_EQ(checked ? std::string("clean") : checked.error(), "cache_clear_recovery_result_not_clean") << c.name;
    }
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
