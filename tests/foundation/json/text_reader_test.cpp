// The value parser: what standard JSON becomes, and where and how malformed
// text is refused.
#include "foundation/json/text_reader.h"

#include <gtest/gtest.h>

#include "foundation/json/writer.h"

namespace pyrrox::json {
namespace {

// Gives one comparable text for both outcomes. Object keys come out sorted and numbers in the
// writer's form, so the expected text is often not the input: `1E2` comes back as `100.0`.
std::string parsed(std::string_view text) {
    auto value = parse(text);
    if (!value) return "error: " + value.failure().text();
    return to_compact(*value);
}

struct Case {
    std::string text;
    std::string outcome;
};

TEST(JsonParse, ReadsStandardJson) {
    // The number rows sit on the edges of the integer types. 18446744073709551615 is the largest
    // unsigned 64-bit value and stays exact, one more turns into a float; the same holds at
    // -9223372036854775808 and one less. `-0` becomes a float because an integer has no negative
    // zero. `1e-400` is too small for a double and is read as zero, whereas `1e400` is refused in
    // the next test.
    const Case cases[] = {
        {R"( {"b":[true,false,null],"a":"x\u00e9\ud83d\ude00\/"} )", R"({"a":"xé😀/","b":[true,false,null]})"},
        {R"({"k":1,"k":2})", R"({"k":2})"},  // the last of a repeated key
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e19"},  // beyond 64 bits: a float
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e18"},
        {"-0", "-0.0"},
        {"1E2", "100.0"},
        {"0.5e-3", "0.0005"},
        {"1e-400", "0.0"},
        {"[]", "[]"},
        {"\"\"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.outcome) << c.text;
    auto integer = parse("-5");
    ASSERT_TRUE(integer);
    // `is_number_integer` is true for unsigned integers as well, so the second condition is needed
    // to show that -5 is held as a signed one.
    EXPECT_TRUE(integer->is_number_integer() && !integer->is_number_unsigned());
}

TEST(JsonParse, RefusesMalformedTextWithPosition) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark is no white space
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
    };
    // The table leaves out the "error: " prefix that `parsed` puts before a failure, so it is
    // added here.
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text), "error: " + c.outcome) << c.text;
}

TEST(JsonParse, NestingIsBoundedAt128Levels) {
    // 127 open levels are the most that pass. With one byte per bracket, the 128th opens at column
    // 128, and that is where the refusal points.
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok));
    std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(parsed(deep), "error: recursion limit exceeded at line 1 column 128");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    // Each level `{"a":` takes five bytes, so 127 of them fill 635 and the brace that is one too
    // many stands at column 636.
    EXPECT_EQ(parsed(objects), "error: recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));
}

// A skipped value is held to the reader's nesting allowance, as a read one is:
// what passes the readers' rule is skipped, anything deeper is refused where
// the first level too many opens, however deep it goes on.
TEST(IgnoreValue, SkipsValuesWithinTheNestingAllowanceOnly) {
    // Arrays and objects take turns, starting with an array, and the closing loop runs backwards
    // so that each bracket meets its partner: depth 2 gives `[{"k":1}]`.
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += (i % 2 == 0) ? "[" : "{\"k\":";
        text += "1";
        for (int i = depth - 1; i >= 0; --i) text += (i % 2 == 0) ? "]" : "}";
        return text;
    };
    struct Depth {
        int depth;
        std::string failure;  // empty: skipped whole
    };
    // The levels alternate "[" and "{"k":", one and five bytes: the column of level n.
    auto column_of = [](int level) { return 1 + (level - 1) / 2 * 6 + ((level - 1) % 2 == 1 ? 1 : 0); };
    // The three depths over the limit expect the same column, since the refusal depends on the
    // first excess level and not on the full depth.
    const Depth depths[] = {
        {1, ""},
        {127, ""},
        {128, "recursion limit exceeded at line 1 column " + std::to_string(column_of(128))},
        {200, "recursion limit exceeded at line 1 column " + std::to_string(column_of(128))},
        {100000, "recursion limit exceeded at line 1 column " + std::to_string(column_of(128))},
    };
    for (const Depth& d : depths) {
        SCOPED_TRACE(d.depth);
        const std::string text = nested(d.depth);
        // The tail is not valid JSON. It shows that the skip ends right after the value and
        // neither reads on nor objects to what follows.
        const std::string document = text + " tail";
        TextReader reader(document);
        auto skipped = reader.ignore_value();
        if (d.failure.empty()) {
            ASSERT_TRUE(skipped) << skipped.failure().text();
            // The index has to equal the length of the value alone, so even the space before the
            // tail is still unread.
            EXPECT_EQ(reader.index(), text.size());
        } else {
            ASSERT_FALSE(skipped);
            EXPECT_EQ(skipped.failure().text(), d.failure);
        }
    }

    // The allowance comes back whole after a skipped value: the reader can
    // still open its 127 levels.
    const std::string twice = nested(127) + nested(127);
    TextReader reader(twice);
    ASSERT_TRUE(reader.ignore_value());
    ASSERT_TRUE(reader.ignore_value());
}

TEST(IgnoreValue, RefusesMalformedValues) {
    struct Bad {
        std::string text, failure;
    };
    // The skip names some faults differently from the parser: `[1,]` gives "expected value" here
    // and "trailing comma" there, both at column 4. A change to the shared wording has to be
    // checked against both tables.
    const Bad bad[] = {
        {"[1,]", "expected value at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[[[", "EOF while parsing a list at line 1 column 3"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
    };
    for (const auto& b : bad) {
        TextReader r(b.text);
        auto skipped = r.ignore_value();
        ASSERT_FALSE(skipped) << b.text;
        EXPECT_EQ(skipped.failure().text(), b.failure) << b.text;
    }
}

}  // namespace
}  // namespace pyrrox::json
