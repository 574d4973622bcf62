// Invalid UTF-8 read as text: one U+FFFD per maximal subpart.
#include "vocabulary/utf8_lossy.h"

#include <gtest/gtest.h>

#include <string>

namespace pyrrox::utf8 {
namespace {

TEST(Utf8Lossy, EachMaximalSubpartBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xA9tail", r + "tail"},                 // a window starting inside a character
        {"\xC3", r},                               // cut at the end
        {"\xE2\x82", r},                           // a cut three-byte sequence is one subpart
        {"\xE2\x82x", r + "x"},
        {"\xF0\x9F\x98", r},
        {"\xC0\xAF", r + r},                       // overlong: no valid prefix
        {"\xED\xA0\x80", r + r + r},               // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
        {"\xE0\x80\x80", r + r + r},
        {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
        {"\xC3\xC3\xA9", r + "\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace pyrrox::utf8
