// The device sign-in's random text and signature, and the signing constant's
// test setting.
#include "services/account/account_session/device_signing.h"

#include <chrono>

#include <gtest/gtest.h>

namespace pyrrox::account_session {
namespace {

using namespace std::chrono;

constexpr std::string_view kConstant = "PyrroxTestSigningConstantOnlyAbc";

TEST(DeviceSigning, RandomTextIsAeAndTheMillisecondsSince1970) {
    const sys_days new_year{year{2024} / 1 / 1};
    EXPECT_EQ(device_random_text(new_year + 123ms), "ae1704067200123");
    EXPECT_EQ(device_random_text(new_year + 123ms + 999us), "ae1704067200123") << "whole milliseconds";
    EXPECT_EQ(device_random_text(system_clock::time_point{}), "ae0");
    // Before 1970: the digits of the magnitude, never a sign.
    EXPECT_EQ(device_random_text(system_clock::time_point{} - 1500ms), "ae1500");
}

TEST(DeviceSigning, SignatureIsMd5OfKeyRandomAndConstantInLowercaseHex) {
    // MD5("abc"), the RFC 1321 test vector: the three parts joined as they are.
    EXPECT_EQ(device_signature("a", "b", "c"), "900150983cd24fb0d6963f7d28e17f72");
    // A 10-character key, the 15-character random text and the constant: 57 bytes.
    EXPECT_EQ(device_signature("0123456789", "ae1704067200123", kConstant), "ca678356dd42cc10faf074d19f4884ab");
    // A key with non-ASCII characters is hashed as its UTF-8 bytes.
    EXPECT_EQ(device_signature("设备-ü", "ae1704067200123", kConstant), "12048aec06afb79e91ec81a62682ac64");
}

// The test setting takes only the constant's form, and only before first use;
// its failures never repeat the value.
TEST(DeviceSigning, TheConstantIsSetBeforeFirstUseOnly) {
    for (std::string_view bad : {std::string_view("PyrroxTestSigningConstantOnlyAb"),
                                 std::string_view("PyrroxTestSigningConstantOnlyAbcd"),
                                 std::string_view("PyrroxTestSigningConstant0nlyAbc"),
                                 std::string_view("PyrroxTestSigningConstantOnlyAb\xc3")}) {
        auto refused = set_device_signing_constant_for_tests(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "the device signing constant must be 32 ASCII letters");
    }
    ASSERT_TRUE(set_device_signing_constant_for_tests("AnEarlierConstantReplacedByTheNe"));
    ASSERT_TRUE(set_device_signing_constant_for_tests(kConstant));
    EXPECT_EQ(device_signing_constant(), std::string(kConstant));
    auto late = set_device_signing_constant_for_tests("AnotherConstantAfterTheFirstUseX");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the device signing constant is already in use");
    EXPECT_EQ(device_signing_constant(), std::string(kConstant));
}

}  // namespace
}  // namespace pyrrox::account_session
