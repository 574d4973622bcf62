// The startup recovery ledger: defaults for what is missing, a strict and
// capped reader, the exact file layout, and the access function that keeps two
// processes from losing each other's changes.
#include "services/state/startup_recovery/ledger.h"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "services/state/startup_recovery/coordinator_lock.h"
#include "support/background_process.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::startup_recovery {
namespace {

platform::Path ledger_path() { return startup_recovery_ledger_path().value(); }

void store(const std::string& bytes) {
    std::ofstream(ledger_path(), std::ios::binary) << bytes;
}

std::string stored() { return testing::read_file(ledger_path().string()); }

TEST(RecoveryLedger, MissingFileAndEmptyObjectReadAsTheDefault) {
    testing::TempMachine machine;
    auto missing = parse_startup_recovery_ledger();
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_EQ(*missing, StartupRecoveryLedger{});
    EXPECT_EQ(missing->schema_version, 1u);
    EXPECT_FALSE(missing->last_status.has_value());
    EXPECT_EQ(missing->updated_at, "");

    store("{}");
    auto empty = parse_startup_recovery_ledger();
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, StartupRecoveryLedger{});
}

TEST(RecoveryLedger, VersionZeroReadsAsOneAndALaterVersionIsKeptWithoutForeignKeys) {
    testing::TempMachine machine;
    store(R"({"schemaVersion": 0})");
    EXPECT_EQ(parse_startup_recovery_ledger().value().schema_version, 1u);

    store(R"({"schemaVersion": 7, "futureKey": {"a": [1]}, "attemptCount": 2})");
    auto read = parse_startup_recovery_ledger();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->schema_version, 7u);
    EXPECT_EQ(read->attempt_count, 2u);
    ASSERT_TRUE(write_startup_recovery_ledger(*read).ok());
    EXPECT_EQ(stored().find("futureKey"), std::string::npos);
    EXPECT_NE(stored().find("\"schemaVersion\": 7,"), std::string::npos);
}

TEST(RecoveryLedger, FaultyFilesFailWholeWithTheReadersText) {
    testing::TempMachine machine;
    struct Case {
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {R"({"lastStatus": "Clean"})",
         "unknown variant `Clean`, expected one of `notStarted`, `clean`, `limited`, `residue` at line 1 column 22"},
        {"{\n  \"attemptCount\": 1,\n  \"attemptCount\": 2\n}", "duplicate field `attemptCount` at line 3 column 16"},
        {R"({"attemptCount": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {R"({"lastError": 5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{\"lastError\": \"\xff\"}", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        store(c.bytes);
        auto read = parse_startup_recovery_ledger();
        ASSERT_FALSE(read.ok()) << c.bytes;
        EXPECT_EQ(read.error(), c.error) << c.bytes;
    }
}

TEST(RecoveryLedger, AFileAboveOneMebibyteIsRefused) {
    testing::TempMachine machine;
    store("{\"lastError\": \"" + std::string(kLedgerMaxBytes, 'a') + "\"}");
    auto read = parse_startup_recovery_ledger();
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("more than the limit of 1048576 bytes"), std::string::npos) << read.error();
}

TEST(RecoveryLedger, FileLayoutIsExactAndReadsBackEqual) {
    testing::TempMachine machine;
    StartupRecoveryLedger ledger;
    ledger.recovery_revision = 18446744073709551615ULL;
    ledger.attempt_count = 3;
    ledger.last_attempt_at_ms = -5;
    ledger.next_retry_at_ms = 1700000000000;
    ledger.auto_attempt_count = 1;
    ledger.auto_next_retry_at_ms = 1700000001000;
    ledger.startup_recovery_required = true;
    ledger.baseline_failure_reason = "no \"gateway\"";
    ledger.last_status = StartupRecoveryStatus::NotStarted;
    ledger.updated_at = "2026-01-02T03:04:05.120+00:00";
    ASSERT_TRUE(write_startup_recovery_ledger(ledger).ok());
    EXPECT_EQ(stored(),
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"recoveryRevision\": 18446744073709551615,\n"
              "  \"attemptCount\": 3,\n"
              "  \"lastAttemptAtMs\": -5,\n"
              "  \"nextRetryAtMs\": 1700000000000,\n"
              "  \"autoAttemptCount\": 1,\n"
              "  \"autoNextRetryAtMs\": 1700000001000,\n"
              "  \"startupRecoveryRequired\": true,\n"
              "  \"baselineVerified\": false,\n"
              "  \"baselineFailureReason\": \"no \\\"gateway\\\"\",\n"
              "  \"lastStatus\": \"notStarted\",\n"
              "  \"lastError\": null,\n"
              "  \"updatedAt\": \"2026-01-02T03:04:05.120+00:00\"\n"
              "}\n");
    EXPECT_EQ(parse_startup_recovery_ledger().value(), ledger);
    EXPECT_EQ(status_message_name(StartupRecoveryStatus::NotStarted), "NotStarted");
    EXPECT_EQ(status_message_name(StartupRecoveryStatus::Residue), "Residue");
}

TEST(RecoveryLedger, AFailingChangeWritesNothing) {
    testing::TempMachine machine;
    store(R"({"attemptCount": 4})");
    auto changed = update_startup_recovery_ledger([](StartupRecoveryLedger& l) -> Result<void> {
        l.attempt_count = 9;
        return fail("stop");
    });
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error(), "stop");
    EXPECT_EQ(stored(), R"({"attemptCount": 4})");
}

TEST(RecoveryLedger, TwoProcessesChangingItFiftyTimesEachLoseNothing) {
    testing::TempMachine machine;
    const auto probe = testing::helper_executable("ledger_probe");
    testing::BackgroundProcess first(probe, {"bump", "50"}, machine.environment(), machine.root().string(), "", "");
    testing::BackgroundProcess second(probe, {"bump", "50"}, machine.environment(), machine.root().string(), "", "");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    auto read = parse_startup_recovery_ledger();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->recovery_revision, 100u);
}

TEST(RecoveryLedger, ABrokenLedgerMutexRefusesAccessAndReleasesTheCoordinator) {
    testing::TempMachine machine;
    try {
        auto held = startup_recovery_ledger_mutex().lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    bool ran = false;
    auto done = with_startup_recovery_ledger([&] {
        ran = true;
        return success();
    });
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), kLedgerLockFailed);
    EXPECT_FALSE(ran);
    auto active = platform::try_lock_file(ledger_path().parent_path() / "startup-recovery-active.lock");
    ASSERT_TRUE(active.ok());
    EXPECT_TRUE(active->has_value());
}

}  // namespace
}  // namespace pyrrox::startup_recovery
