#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox {
namespace {

// Every character with the Unicode White_Space property, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xc2\x85",      // U+0085 next line
    "\xc2\xa0",      // U+00A0 no-break space
    "\xe1\x9a\x80",  // U+1680 ogham space mark
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
    "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",  // U+2000..U+200A
    "\xe2\x80\xa8",  // U+2028 line separator
    "\xe2\x80\xa9",  // U+2029 paragraph separator
    "\xe2\x80\xaf",  // U+202F narrow no-break space
    "\xe2\x81\x9f",  // U+205F medium mathematical space
    "\xe3\x80\x80",  // U+3000 ideographic space
};

// Characters that are not white space, several of them sharing bytes with
// white-space encodings or sitting just next to a white-space range.
constexpr std::string_view kNotWhiteSpace[] = {
    "\x1c", "\x1f", "x",
    "\xc3\x85",      // U+00C5, trail byte of U+0085
    "\xc5\xa0",      // U+0160, trail byte of U+00A0
    "\xe2\x80\x8b",  // U+200B zero-width space
    "\xe2\x80\xaa",  // U+202A
    "\xe2\x81\xa0",  // U+2060 word joiner
    "\xe1\xa0\x8e",  // U+180E Mongolian vowel separator (no longer white space)
    "\xe3\x80\x81",  // U+3001
    "\xef\xbb\xbf",  // U+FEFF byte-order mark
    "\xe2\x80\x41",  // a broken sequence: its third byte ('A') is no continuation byte
};

TEST(Trim, RemovesEveryUnicodeWhiteSpaceAtBothEndsOnly) {
    for (std::string_view ws : kWhiteSpace) {
        SCOPED_TRACE(::testing::PrintToString(std::string(ws)));
        std::string inner = "a" + std::string(ws) + "b";
        std::string padded = std::string(ws) + std::string(ws) + inner + std::string(ws);
        EXPECT_EQ(text::trim(padded), inner);
        EXPECT_EQ(text::trim(std::string(ws) + std::string(ws)), "");
    }
}

TEST(Trim, KeepsCharactersThatAreNotWhiteSpace) {
    for (std::string_view other : kNotWhiteSpace) {
        SCOPED_TRACE(::testing::PrintToString(std::string(other)));
        std::string text = std::string(other) + "a" + std::string(other);
        EXPECT_EQ(text::trim(text), text);
        EXPECT_EQ(text::trim(" " + text + "\xe3\x80\x80"), text);
    }
    EXPECT_EQ(text::trim(""), "");
    EXPECT_EQ(text::trim(" \t\r\n "), "");
}

TEST(SplitWhiteSpace, SplitsAtRunsOfEveryWhiteSpaceOnly) {
    for (std::string_view ws : kWhiteSpace) {
        SCOPED_TRACE(::testing::PrintToString(std::string(ws)));
        const std::string w(ws);
        EXPECT_EQ(text::split_white_space(w + "GET" + w + w + "/x" + " " + w + "HTTP/1.1" + w),
                  (std::vector<std::string_view>{"GET", "/x", "HTTP/1.1"}));
    }
    for (std::string_view other : kNotWhiteSpace) {
        const std::string word = "a" + std::string(other) + "b";
        EXPECT_EQ(text::split_white_space(" " + word + " "), std::vector<std::string_view>{word});
    }
    EXPECT_TRUE(text::split_white_space("").empty());
    EXPECT_TRUE(text::split_white_space(" \t\xe3\x80\x80").empty());
}

TEST(EqualsConstantTime, IsPlainEqualityOfTheBytes) {
    EXPECT_TRUE(text::equals_constant_time("Bearer abc", "Bearer abc"));
    EXPECT_TRUE(text::equals_constant_time("", ""));
    EXPECT_FALSE(text::equals_constant_time("Bearer abd", "Bearer abc"));
    EXPECT_FALSE(text::equals_constant_time("Bearer ab", "Bearer abc")) << "a prefix is not equal";
    EXPECT_FALSE(text::equals_constant_time("Bearer abc ", "Bearer abc")) << "nor a longer text";
    EXPECT_FALSE(text::equals_constant_time(std::string("Bearer abc\0", 11), "Bearer abc"));
    EXPECT_FALSE(text::equals_constant_time("bearer abc", "Bearer abc"));
}

TEST(ParseDecimal, AcceptsDigitsWithOneOptionalPlus) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> u32;
        std::optional<std::uint64_t> u64;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"+0", 0, 0},
        {"42", 42, 42},
        {"+42", 42, 42},
        {"007", 7, 7},
        {"000000000000000000000000000001", 1, 1},  // leading zeros never overflow
        {"4294967295", 4294967295U, 4294967295ULL},
        {"4294967296", std::nullopt, 4294967296ULL},
        {"+4294967296", std::nullopt, 4294967296ULL},
        {"18446744073709551615", std::nullopt, 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"18446744073709551620", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"1a", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"1_000", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"\xef\xbc\x91", std::nullopt, std::nullopt},  // fullwidth digit one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(text::parse_decimal_u32(c.text), c.u32);
        EXPECT_EQ(text::parse_decimal_u64(c.text), c.u64);
    }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(text::ascii_lower("AbZ-az09"), "abz-az09");
    // Neighbours of the letter ranges and non-ASCII letters stay as they are.
    EXPECT_EQ(text::ascii_lower("@[`{"), "@[`{");
    EXPECT_EQ(text::ascii_lower("\xc3\x84\xc3\x96"), "\xc3\x84\xc3\x96");  // "ÄÖ"
    EXPECT_EQ(text::ascii_lower(""), "");

    EXPECT_TRUE(text::equals_ascii_ci("Runtime-HOST", "runtime-host"));
    EXPECT_FALSE(text::equals_ascii_ci("\xc3\x84", "\xc3\xa4"));  // "Ä" vs "ä"
    EXPECT_FALSE(text::equals_ascii_ci("abc", "abcd"));
}

// Words of eight bytes are folded at once: every byte value at every place of
// a word and of the rest after the last word, beside other bytes that must not
// change it, folds as the byte-by-byte rule says, also into a reused buffer.
TEST(AsciiCase, EveryByteAtEveryPlaceFoldsAlone) {
    const auto one = [](unsigned char b) {
        return static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
    };
    for (int value = 0; value < 256; ++value) {
        const auto b = static_cast<unsigned char>(value);
        for (std::size_t place = 0; place < 11; ++place) {
            for (unsigned char filler : {static_cast<unsigned char>('Z'), static_cast<unsigned char>(0xff),
                                         static_cast<unsigned char>('@')}) {
                std::string given(11, static_cast<char>(filler));
                given[place] = static_cast<char>(b);
                std::string expected(11, one(filler));
                expected[place] = one(b);
                ASSERT_EQ(text::ascii_lower(given), expected) << "byte " << value << " at " << place;
                std::string reused = "A LONGER BUFFER FROM AN EARLIER LINE";
                text::ascii_lower_into(reused, given);
                ASSERT_EQ(reused, expected) << "byte " << value << " at " << place;
            }
        }
    }
}

// ---- UTF-8 <-> UTF-16 ----

constexpr std::string_view kReplacementUtf8 = "\xef\xbf\xbd";

std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

TEST(StripTerminalControls, LeavesTheWordsAReaderOfTheTerminalSees) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain text, tab\tand CR\r and LF\n", "plain text, tab\tand CR\r and LF\n"},
        // The kernel's coloured level words, and the reset in the middle of a word.
        {"\x1b[31mFATAL\x1b[0m[0001] start inbound/http[http-in]: bind", "FATAL[0001] start inbound/http[http-in]: bind"},
        {"+0000 2027-01-01 10:00:00 \x1b[36mINFO\x1b[0m [1 2ms] x", "+0000 2027-01-01 10:00:00 INFO [1 2ms] x"},
        {"\x1b[1;38;5;196mred\x1b[m \x1b[?25hshown", "red shown"},
        // Title strings up to BEL or ESC "\", a two-byte escape, the 8-bit CSI.
        {"a\x1b]0;title\x07" "b\x1b]8;;http://x\x1b\\c", "abc"},
        {"\x1b" "7saved\x1b" "8 \x1b(Bset", "saved set"},
        {"\xc2\x9b" "31mcsi\xc2\x9b" "0m, \xc2\x85next", "csi, next"},
        // Other controls go; characters beyond them stay, the escape's own too.
        {std::string_view("bell\x07 nul\0 bs\x08 del\x7f", 19), "bell nul bs del"},
        {"\x1b[31m\xc3\xa9t\xc3\xa9\x1b[0m \xe2\x80\x94", "\xc3\xa9t\xc3\xa9 \xe2\x80\x94"},
        {"\x1b\xc3\xa9x", "\xc3\xa9x"},
        {"\x1b[\xc3\xa9", "\xc3\xa9"},
        // Cut off at the end: removed whole.
        {"end\x1b", "end"}, {"end\x1b[31", "end"}, {"end\x1b]0;ti", "end"}, {"end\xc2\x9b", "end"},
        {"", ""},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(text::strip_terminal_controls(given), expected) << ::testing::PrintToString(std::string(given));
        // What is left has nothing more to remove.
        EXPECT_EQ(text::strip_terminal_controls(expected), expected);
    }
}

// Whatever bytes come, valid UTF-8 or not, what one stripping leaves has
// nothing more to remove: a control that goes from between 0xC2 and the second
// byte of a C1 control joins nothing.
TEST(StripTerminalControls, StrippingTwiceGivesWhatOnceGave) {
    using namespace std::string_view_literals;
    const std::pair<std::string_view, std::string_view> cases[] = {
        // NUL, BEL, DEL, an escape or a colour between the two bytes of the 8-bit CSI.
        {"ok \xc2\x00\x9b" "31mR"sv, "ok \xc2" "31mR"},
        {"ok \xc2\x07\x9b" "1;31mFATAL", "ok \xc2" "1;31mFATAL"},
        {"INFO \xc2\x7f\x85next", "INFO \xc2next"},
        {"\xc2\x1b\x81", "\xc2"},
        {"\xc2\x1b[0m\x9b" "31mERROR", "\xc2" "31mERROR"},
        {"\xc2\xc2\x00\x9b\x9b" "31m"sv, "\xc2\xc2" "31m"},
        {"\xc2\x00\xc2\x85\x85"sv, "\xc2"},
        // Invalid UTF-8 that no control touches stays, and so do U+00A0 to U+00BF.
        {"\xc2 \x9b \xc2", "\xc2 \x9b \xc2"},
        {"\xc3\x00\xa9"sv, "\xc3\xa9"},
        {"\xc2\xa0\xc2\xa3 5 \xc2\xb1 1", "\xc2\xa0\xc2\xa3 5 \xc2\xb1 1"},
        // C0 and C1 controls, escapes of every form, cut off or glued.
        {"\x1b\x1b[[31m\x1b[31m", "31m"},
        {"\x1b[31\x00m"sv, "m"},
        {"\x1b\x00[31m"sv, "[31m"},
        {"\xc2\x9b\xc2\x9b" "31m", ""},
        {"\x1b]0;a\x1b\x1b\\b", "b"},
        {"\x1b(\x1b(B", ""},
        // A string sequence cut off ends at its line; the next line stays whole.
        {"a\x1b]0;title\nb\x1b[31mERROR\x1b[0m\n", "a\nb" "ERROR\n"},
        {"a\x1bP1$r\nb", "a\nb"},
    };
    for (const auto& [given, expected] : cases) {
        const std::string once = text::strip_terminal_controls(given);
        EXPECT_EQ(once, expected) << ::testing::PrintToString(std::string(given));
        EXPECT_EQ(text::strip_terminal_controls(once), once) << ::testing::PrintToString(std::string(given));
    }
    // Every text of up to four bytes from those that begin, end or join a
    // sequence, and some that stay.
    const std::string_view alphabet("\x00\x07\x7f\x1b[]\\\xc2\x9b\x85\xa0\xc3" "3m\n\x18"sv);
    std::string given;
    for (std::size_t length = 1; length <= 4; ++length) {
        std::vector<std::size_t> digits(length, 0);
        while (true) {
            given.clear();
            for (std::size_t d : digits) given.push_back(alphabet[d]);
            const std::string once = text::strip_terminal_controls(given);
            ASSERT_EQ(text::strip_terminal_controls(once), once) << ::testing::PrintToString(given);
            std::size_t place = 0;
            while (place < length && ++digits[place] == alphabet.size()) digits[place++] = 0;
            if (place == length) break;
        }
    }
}

// The fast scan finds the first byte that begins something removed at every
// place of a block and its tail; a text holding none is left as it is.
TEST(StripTerminalControls, TheScanFindsTheFirstControlWhereverItStands) {
    for (int value = 0; value < 256; ++value) {
        const auto b = static_cast<unsigned char>(value);
        const bool removed = (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7f;
        for (std::size_t place = 0; place < 37; ++place) {
            for (char after : {'a', '\x85', '\x9b', '\xa0'}) {
                std::string given(37, 'x');
                given[place] = static_cast<char>(b);
                if (place + 1 < given.size()) given[place + 1] = after;
                const bool c1 = b == 0xc2 && place + 1 < given.size() && (after == '\x85' || after == '\x9b');
                const std::size_t expected = removed || c1 ? place : std::string_view::npos;
                ASSERT_EQ(text::find_terminal_control(given), expected) << "byte " << value << " at " << place;
                std::string in_place = given;
                text::strip_terminal_controls_in_place(in_place);
                ASSERT_EQ(in_place, text::strip_terminal_controls(given)) << "byte " << value << " at " << place;
                if (expected == std::string_view::npos) ASSERT_EQ(in_place, given);
                else ASSERT_LT(in_place.size(), given.size());
            }
        }
    }
}

TEST(Utf16, KnownEncodings) {
    EXPECT_EQ(utf16::from_utf8(""), u"");
    EXPECT_EQ(utf16::from_utf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), u"a\u00e9\u20ac\U0001F600");
    EXPECT_EQ(utf16::from_utf8("\xf0\x9f\x98\x80"), (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
    EXPECT_EQ(utf16::to_utf8(u"a\u00e9\u20ac\U0001F600"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(utf16::from_utf8(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(Utf16, EveryScalarValueRoundTrips) {
    std::u16string all;
    std::size_t expected_bytes = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        expected_bytes += utf8_length(cp);
        if (cp < 0x10000) {
            all += static_cast<char16_t>(cp);
        } else {
            all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    ASSERT_TRUE(utf16::is_valid_utf16(all));
    std::string utf8 = utf16::to_utf8(all);
    EXPECT_EQ(utf8.size(), expected_bytes);
    EXPECT_TRUE(utf16::is_valid_utf8(utf8));
    EXPECT_EQ(utf8.find(kReplacementUtf8), utf8.rfind(kReplacementUtf8));  // only U+FFFD itself
    EXPECT_TRUE(utf16::from_utf8(utf8) == all);
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string_view input;
        std::u16string expected;
    };
    const Case cases[] = {
        {"\xff", u"\uFFFD"},
        {"a\x80z", u"a\uFFFDz"},                   // stray continuation byte
        {"\xc3", u"\uFFFD"},                       // truncated at the end
        {"\xe2\x82z", u"\uFFFDz"},                 // truncated, the next character survives
        {"\xf0\x9f\x98", u"\uFFFD"},               // truncated four-byte sequence
        {"\xc0\xaf", u"\uFFFD\uFFFD"},             // overlong '/': no valid lead
        {"\xe0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},   // overlong NUL
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
        EXPECT_FALSE(utf16::is_valid_utf8(c.input));
        EXPECT_TRUE(utf16::from_utf8(c.input) == c.expected);
    }
}

TEST(Utf16, FirstUtf8FaultInTheDecodersWords) {
    struct Case {
        std::string_view input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain \xc3\xa4", std::nullopt},
        {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\x80z", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 0"},     // broken after two bytes
        {"x\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 1"},
        {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},       // ends inside a character
        {"\xf0", "incomplete utf-8 byte sequence from index 0"},
        {"ok\xc0", "invalid utf-8 sequence of 1 bytes from index 2"},         // never a lead byte
    };
    for (const Case& c : cases) EXPECT_EQ(utf16::utf8_error(c.input), c.expected) << ::testing::PrintToString(std::string(c.input));
}

TEST(Utf16, LoneSurrogatesBecomeReplacementCharacters) {
    const char16_t high = 0xD83D, low = 0xDE00;
    struct Case {
        std::u16string input;
        std::string expected;
    };
    const Case cases[] = {
        {{high}, std::string(kReplacementUtf8)},
        {{low}, std::string(kReplacementUtf8)},
        {{u'a', high, u'b'}, "a" + std::string(kReplacementUtf8) + "b"},
        {{low, high}, std::string(kReplacementUtf8) + std::string(kReplacementUtf8)},
        {{high, high, low}, std::string(kReplacementUtf8) + "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_FALSE(utf16::is_valid_utf16(c.input));
        EXPECT_EQ(utf16::to_utf8(c.input), c.expected);
    }
    EXPECT_TRUE(utf16::is_valid_utf16(std::u16string{u'a', high, low}));
}

TEST(Utf16, LittleEndianBytesDecodeWithReplacementsForWhatDoesNotPair) {
    const std::string replacement(kReplacementUtf8);
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {std::string("a\0\xe9\0", 4), "a\xc3\xa9"},
        {std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},                 // a surrogate pair
        {std::string("a\0b", 3), "a" + replacement},                                  // a final odd byte
        {std::string("\x3d\xd8}\0", 4), replacement + "}"},                          // a lone high surrogate
        {std::string("{\0\x00\xde", 4), "{" + replacement},                          // a lone low surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16::from_utf16le_bytes_lossy(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(utf16::from_utf16le_bytes_lossy(utf16::to_utf16le_bytes("{\"k\":\"\xe2\x82\xac\"}", false)),
              "{\"k\":\"\xe2\x82\xac\"}");
}

TEST(Hex, LowerCaseDigitsRoundTripAndStrictParsing) {
    const std::string all_bytes = [] {
        std::string s;
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    std::string hex = text::hex_lower(all_bytes);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
    EXPECT_EQ(text::parse_hex(hex), all_bytes);
    EXPECT_EQ(text::parse_hex("ABcd"), std::string("\xab\xcd"));
    EXPECT_EQ(text::parse_hex(""), std::string());
    for (std::string_view bad : {"abc", "0g", "+1", " 01", "0x01"}) {
        EXPECT_EQ(text::parse_hex(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace pyrrox

namespace text_search_test {

// The sixteen-at-a-time searches give std::string_view::find's answers: texts
// of a small alphabet (so that first and last bytes match often) of every
// length around the block sizes, every term of up to four bytes over it, and
// every start.
TEST(FindSubstring, GivesTheFirstOccurrenceAsFindDoes) {
    std::uint32_t seed = 7;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    const std::string_view alphabet = "ab=:";
    std::vector<std::string> terms = {""};
    for (std::size_t length = 1; length <= 4; ++length) {
        const std::size_t before = terms.size();
        for (std::size_t i = 0; i < before; ++i)
            if (terms[i].size() == length - 1)
                for (char c : alphabet) terms.push_back(terms[i] + c);
    }
    terms.push_back("abab=:ab=:abab=:ab");  // longer than a block
    for (std::size_t size = 0; size <= 70; ++size) {
        std::string haystack;
        for (std::size_t i = 0; i < size; ++i) haystack += alphabet[(next() >> 16) % alphabet.size()];
        for (const std::string& term : terms)
            for (std::size_t from = 0; from <= size + 1; ++from)
                ASSERT_EQ(pyrrox::text::find_substring(haystack, term, from),
                          std::string_view(haystack).find(term, from))
                    << "text " << haystack << " term " << term << " from " << from;
        for (std::size_t from = 0; from <= size + 1; ++from)
            ASSERT_EQ(pyrrox::text::find_equals_or_colon(haystack, from),
                      std::string_view(haystack).find_first_of("=:", from))
                << "text " << haystack << " from " << from;
    }
}

}  // namespace text_search_test
