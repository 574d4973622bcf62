// The automatic retry: armed by a GUI start, spent by one claim, and only
// after a run that verified the baseline.
#include "services/state/startup_recovery/auto_recovery.h"

#include <fstream>

#include <gtest/gtest.h>

#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/state/startup_recovery/ledger.h"
#include "support/fake_time.h"
#include "support/background_process.h"
#include "support/temp_machine.h"

namespace pyrrox::startup_recovery {
namespace {

std::string stored_ledger() { return testing::read_file(startup_recovery_ledger_path().value().string()); }

TEST(AutoRecovery, AClaimNeedsAnArmedRetryAVerifiedBaselineAndItsTime) {
    testing::FakeTime time;
    const std::int64_t now = unix_millis(time.wall_now());
    struct Case {
        const char* name;
        std::uint32_t count;
        bool verified;
        std::int64_t next;
        bool claimed;
    };
    const Case cases[] = {
        {"armed", 0, true, 0, true},
        {"due right now", 0, true, now, true},
        {"not yet due", 0, true, now + 1, false},
        {"spent", 1, true, 0, false},
        {"baseline not verified", 0, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        StartupRecoveryLedger ledger;
        ledger.recovery_revision = 4;
        ledger.auto_attempt_count = c.count;
        ledger.baseline_verified = c.verified;
        ledger.auto_next_retry_at_ms = c.next;
        ASSERT_TRUE(write_startup_recovery_ledger(ledger).ok());
        const std::string before = stored_ledger();

        auto claim = claim_due_auto_recovery(time, time);
        ASSERT_TRUE(claim.ok()) << claim.error();
        EXPECT_EQ(*claim, c.claimed);
        if (!c.claimed) {
            EXPECT_EQ(stored_ledger(), before);
            continue;
        }
        StartupRecoveryLedger spent = ledger;
        spent.auto_attempt_count = 1;
        spent.auto_next_retry_at_ms = now + 1000;
        spent.updated_at = "2025-03-04T05:06:07+00:00";
        EXPECT_EQ(parse_startup_recovery_ledger().value(), spent);
        // A second claim right after finds it spent.
        EXPECT_FALSE(claim_due_auto_recovery(time, time).value());
    }
}

TEST(AutoRecovery, RearmingMakesTheRetryClaimableAgainAndChangesNothingElse) {
    testing::TempMachine machine;
    testing::FakeTime time;
    StartupRecoveryLedger ledger;
    ledger.recovery_revision = 9;
    ledger.attempt_count = 2;
    ledger.baseline_verified = true;
    ledger.auto_attempt_count = 1;
    ledger.auto_next_retry_at_ms = unix_millis(time.wall_now()) + 60000;
    ASSERT_TRUE(write_startup_recovery_ledger(ledger).ok());
    EXPECT_FALSE(claim_due_auto_recovery(time, time).value());

    ASSERT_TRUE(rearm_auto_recovery(time, time).ok());
    StartupRecoveryLedger armed = ledger;
    armed.auto_attempt_count = 0;
    armed.auto_next_retry_at_ms = 0;
    armed.updated_at = "2025-03-04T05:06:07+00:00";
    EXPECT_EQ(parse_startup_recovery_ledger().value(), armed);
    EXPECT_TRUE(claim_due_auto_recovery(time, time).value());
}

TEST(AutoRecovery, ALedgerThatDoesNotReadIsTheClaimsErrorAndStaysAsItWas) {
    testing::TempMachine machine;
    std::ofstream(startup_recovery_ledger_path().value(), std::ios::binary) << "{\"baselineVerified\": tru";
    auto claim = claim_due_auto_recovery();
    ASSERT_FALSE(claim.ok());
    EXPECT_EQ(claim.error(), "EOF while parsing a value at line 1 column 24");
    EXPECT_EQ(stored_ledger(), "{\"baselineVerified\": tru");
    EXPECT_FALSE(rearm_auto_recovery().ok());
    EXPECT_EQ(stored_ledger(), "{\"baselineVerified\": tru");
}

}  // namespace
}  // namespace pyrrox::startup_recovery
