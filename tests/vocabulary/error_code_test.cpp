#include <gtest/gtest.h>

#include <string>

#include "vocabulary/result.h"

namespace pyrrox {
namespace {

Result<int> stale_revision() {
    return fail(ErrorCode("runtime_intent_revision_stale", Errc::changed), "revision 4 is older than 5");
}

TEST(ErrorCode, ReasonsCompareByTheirTextAndKeepTheirCommonCode) {
    // Two literals with one text may sit at two addresses: they are one code.
    static constexpr char kOther[] = "program_rules_lock_timeout";
    ErrorCode a("program_rules_lock_timeout", Errc::timeout);
    ErrorCode b(kOther, Errc::timeout);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.common(), Errc::timeout);
    EXPECT_EQ(a.reason(), "program_rules_lock_timeout");

    EXPECT_FALSE(a == ErrorCode("program_rules_lock_timeout"));  // the same reason of another class
    EXPECT_FALSE(a == ErrorCode(Errc::timeout));                  // the class alone is not the reason
    EXPECT_FALSE(ErrorCode("program_rules_lock") == a);           // no prefix match

    EXPECT_EQ(ErrorCode(Errc::not_found).name(), "not_found");
    EXPECT_EQ(a.name(), "program_rules_lock_timeout");
    EXPECT_FALSE(ErrorCode());
    EXPECT_TRUE(ErrorCode(Errc::busy));
    EXPECT_TRUE(ErrorCode("settings_revision_overflow"));
}

TEST(ErrorCode, TravelsWithTheMessageThroughResults) {
    auto failed = stale_revision();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "revision 4 is older than 5");
    EXPECT_EQ(failed.code(), ErrorCode("runtime_intent_revision_stale", Errc::changed));

    // Passed on as a failure of another type, and moved out of a result.
    Result<void> passed = stale_revision().failure();
    EXPECT_EQ(passed.code().common(), Errc::changed);
    Error moved = std::move(passed).failure();
    EXPECT_EQ(moved.code.reason(), "runtime_intent_revision_stale");
    EXPECT_EQ(moved.message, "revision 4 is older than 5");

    // A reason reported as its own text; an OS failure keeps its number.
    Error reported = fail_code("settings_revision_overflow");
    EXPECT_EQ(reported.message, "settings_revision_overflow");
    Error os = fail(Errc::access_denied, "Access is denied. (os error 5)", 5);
    EXPECT_EQ(os.os_code, 5);
    EXPECT_EQ(os.code, ErrorCode(Errc::access_denied));

    // A failure made the old way carries no code.
    EXPECT_FALSE(fail("cannot read").code);
}

}  // namespace
}  // namespace pyrrox
