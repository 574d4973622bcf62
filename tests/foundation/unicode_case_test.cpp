// Full lowercasing: ASCII text takes a path of its own, which must give what
// the Unicode tables give.
#include "foundation/unicode_case.h"

#include <gtest/gtest.h>

#include <string>

namespace pyrrox {
namespace {

TEST(UnicodeCase, LowersFullyAndAsciiAgreesWithTheTables) {
    EXPECT_EQ(to_lower_full("C:\\Program Files\\Pyrrox\\APP.Exe"), "c:\\program files\\pyrrox\\app.exe");
    EXPECT_EQ(to_lower_full("\xC3\x80" "B\xC3\x89"), "\xC3\xA0" "b\xC3\xA9");  // ÀBÉ
    EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");                          // İ: two code points
    EXPECT_EQ(to_lower_full(""), "");

    // Every ASCII byte, once alone and once behind "À", which sends the same
    // bytes through the tables.
    std::string ascii;
    for (int c = 0x00; c < 0x80; ++c) ascii += static_cast<char>(c);
    const std::string through_tables = to_lower_full("\xC3\x80" + ascii);
    ASSERT_EQ(through_tables.substr(0, 2), "\xC3\xA0");
    EXPECT_EQ(to_lower_full(ascii), through_tables.substr(2));
}

}  // namespace
}  // namespace pyrrox
