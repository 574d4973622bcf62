// The session operation log: which steps make a record and what of their
// words survives (the boundary that keeps secrets out of reports), the time
// form, the 128 newest records, and a lock that writers and the reader only
// ever try.
#include "services/account/session_trace/session_operation_log.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_time.h"
#include "support/held_lock.h"

namespace pyrrox::session_trace {
namespace {

using namespace std::chrono;

const system_clock::time_point kSessionLogMoment = sys_days{year{2026} / 12 / 18} + hours{9} + minutes{1};

// A detail of the stage "done", `filler` words that are looked at but kept
// nothing, and `last` after them.
std::string done_after_words(std::size_t filler, std::string_view last) {
    std::string detail = "done";
    for (std::size_t i = 0; i < filler; ++i) detail += " word" + std::to_string(i);
    return detail + " " + std::string(last);
}

TEST(SessionOperationRecord, WhatAStepKeeps) {
    struct StepCase {
        std::string operation;
        std::string detail;
        const char* record;  // "<stage> <fields>", or nullptr: no record
    };
    const std::vector<StepCase> cases{
        // operations and stages, compared exactly
        {"native_login", "start", nullptr},
        {"Native_logout", "start", nullptr},
        {"native_logout ", "start", nullptr},
        {"commit_session", "commit-error", R"(commit-error {})"},
        {"native_logout", "", nullptr},
        {"native_logout", " \t\xe3\x80\x80 ", nullptr},
        {"native_logout", "Start", nullptr},
        {"native_logout", "start=1 status=200", nullptr},
        {"native_signup", " \t\xe3\x80\x80security-start", R"(security-start {})"},
        {"native_device_login", "device-login-done\xc2\xa0status=200", R"(device-login-done {"status":200})"},
        // what survives of the words
        {"native_account_login", "http-start method=POST url=/miniapi/passport/auth/login paramCount=3 headerCount=4",
         R"(http-start {"headerCount":4,"method":"POST","paramCount":3})"},
        {"native_account_login", "http-start method=PUT", R"(http-start {})"},
        {"native_account_login", "api-error url=x status=200 code=500 message=bad token here",
         R"(api-error {"code":500,"status":200})"},
        {"native_account_login", "api-error url=https://h/p?token=abc status=200 message=bad token abc",
         R"(api-error {"status":200})"},
        {"sync_native_client_session", "decode-error status=200 bodyLen=12 error=expected value",
         R"(decode-error {"bodyLen":12,"status":200})"},
        {"ensure_native_session",
         "done authFrom=account sessionAvailable=true deviceTokenAvailable=false authFromKeyPresent=true",
         R"(done {"authFrom":"account","authFromKeyPresent":true,"deviceTokenAvailable":false,"sessionAvailable":true})"},
        {"native_signup", "start mode=Email", R"(start {})"},
        {"native_signup", "start mode=email emailPresent=true passwordPresent=true inviteCodePresent=false",
         R"(start {"emailPresent":true,"inviteCodePresent":false,"mode":"email","passwordPresent":true})"},
        {"native_account_login",
         "http-send-error errorKey=api.networkError isTimeout=true isConnect=false error=connect to h token=abc "
         "status=1",
         R"(http-send-error {"errorKey":"api.networkError","isConnect":false,"isTimeout":true})"},
        {"native_account_login", "http-done errorKey=api.NetworkError applied=TRUE isTimeout=1 authFrom=",
         R"(http-done {})"},
        // integers: signed 64-bit with an optional sign
        {"native_logout", "done code=9223372036854775808", R"(done {})"},
        {"native_logout", "done code=-9223372036854775808", R"(done {"code":-9223372036854775808})"},
        {"native_logout", "done code=9223372036854775807 epoch=-0 status=+17 bodyLen=0007",
         R"(done {"bodyLen":7,"code":9223372036854775807,"epoch":0,"status":17})"},
        {"native_logout", "done code=+ epoch=- status= bodyLen=1x paramCount=--1 headerCount=+-1 code=99999999999999999999",
         R"(done {})"},
        {"native_logout", "done code=1.5 epoch=0x10 status=\xef\xbc\x91", R"(done {})"},
        // the word's first "=" splits it; a later word replaces an earlier one
        {"native_logout", "done authFrom=none=x =5 status==200 status", R"(done {})"},
        {"native_logout", "done status=200 status=401 status=bad", R"(done {"status":401})"},
        // the stop keys end the scan, whatever follows
        {"native_logout", "done message=hi status=200", R"(done {})"},
        {"native_logout", "done error= status=200", R"(done {})"},
        {"native_logout", "done errors=x status=200", R"(done {"status":200})"},
        // only 32 words after the stage are looked at
        {"native_logout", done_after_words(31, "status=200"), R"(done {"status":200})"},
        {"native_logout", done_after_words(32, "status=200"), R"(done {})"},
        {"native_logout", done_after_words(10'000, "status=200"), R"(done {})"},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.operation + " | " + c.detail.substr(0, 120));
        auto made = make_session_operation_record(c.operation, c.detail, kSessionLogMoment);
        if (!c.record) {
            EXPECT_FALSE(made) << made->to_value().dump();
            continue;
        }
        ASSERT_TRUE(made);
        EXPECT_EQ(made->operation, c.operation);
        EXPECT_EQ(made->stage + " " + made->fields.dump(), c.record);
        EXPECT_EQ(made->at, "2026-12-18T09:01:00+00:00");
    }
}

TEST(SessionOperationRecord, WrittenWithItsKeysInOrderAndTheTimeAsPrecisely) {
    const auto record = [](system_clock::time_point at) {
        return make_session_operation_record("native_logout", "done authFrom=none sessionAvailable=false", at)
            ->to_value()
            .dump();
    };
    EXPECT_EQ(record(kSessionLogMoment),
              R"({"at":"2026-12-18T09:01:00+00:00","fields":{"authFrom":"none","sessionAvailable":false},)"
              R"("operation":"native_logout","stage":"done"})");
    const auto at_of = [](system_clock::time_point at) {
        return make_session_operation_record("native_logout", "start", at)->at;
    };
    EXPECT_EQ(at_of(kSessionLogMoment + milliseconds{120}), "2026-12-18T09:01:00.120+00:00");
    EXPECT_EQ(at_of(kSessionLogMoment + microseconds{5}), "2026-12-18T09:01:00.000005+00:00");
    EXPECT_EQ(at_of(kSessionLogMoment + nanoseconds{123'456'789}), "2026-12-18T09:01:00.123456789+00:00");
}

TEST(SessionOperationLog, KeepsTheNewest128AndCountsNoDropForAnEviction) {
    testing::FakeTime time(kSessionLogMoment);
    SessionOperationLog log(time);
    log.record("native_logout", "nonsense epoch=1");
    log.record("unknown_operation", "start epoch=1");
    for (int i = 0; i < 130; ++i) log.record("native_logout", "start epoch=" + std::to_string(i));
    auto copy = log.try_copy();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->records.size(), kSessionOperationLogCapacity);
    EXPECT_EQ(copy->records.front().fields, json::Value({{"epoch", 2}}));
    EXPECT_EQ(copy->records.back().fields, json::Value({{"epoch", 129}}));
    EXPECT_EQ(copy->records.back().at, "2026-12-18T09:01:00+00:00");
    EXPECT_EQ(copy->dropped, 0u);
}

// Neither side waits for the other: a test that waited here would hang on
// the held lock instead of failing.
TEST(SessionOperationLog, ARecordMeetingTheLockHeldIsDroppedAndCountedAndAReadGivesUp) {
    SessionOperationLog log;
    log.record("native_logout", "start");
    {
        testing::HeldLock held([&] { return log.hold_lock_for_test(); });
        log.record("native_logout", "done authFrom=none sessionAvailable=false");
        EXPECT_EQ(log.dropped(), 1u);
        EXPECT_FALSE(log.try_copy());
        log.record("native_account_login", "unknown-stage");  // makes no record: nothing to drop
        EXPECT_EQ(log.dropped(), 1u);
    }
    log.record("native_logout", "start");
    auto copy = log.try_copy();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->records.size(), 2u);
    EXPECT_EQ(copy->dropped, 1u);
}

TEST(SessionOperationLog, ABrokenLockDropsEveryRecordAndIsNeverRead) {
    SessionOperationLog log;
    log.record("native_logout", "start");
    try {
        auto held = log.hold_lock_for_test();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    log.record("native_logout", "start");
    log.record("native_logout", "done");
    EXPECT_EQ(log.dropped(), 2u);
    EXPECT_FALSE(log.try_copy());
}

TEST(SessionOperationLog, BothNamesRecordIntoTheProcessLog) {
    auto& log = process_session_operation_log();
    const auto count = [&] { return log.try_copy().value().records.size(); };
    const std::size_t before = count();
    ASSERT_LT(before + 2, kSessionOperationLogCapacity);
    record_session_operation("native_device_login", "device-login-start status=1");
    log_session_step("native_device_login", "device-login-done status=2");
    auto copy = log.try_copy();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->records.size(), before + 2);
    EXPECT_EQ(copy->records[before].stage, "device-login-start");
    EXPECT_EQ(copy->records[before + 1].stage, "device-login-done");
    EXPECT_EQ(copy->records[before + 1].fields, json::Value({{"status", 2}}));
}

}  // namespace
}  // namespace pyrrox::session_trace
