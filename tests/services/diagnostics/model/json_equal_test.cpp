// The kind-strict equality of free diagnostic JSON values.
#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/model/json_equal.h"

namespace pyrrox::diagnostic_model {
namespace json_equal_test {

using json::Value;

// A text that does not parse is recorded as a test failure, yet a null value is still returned, so
// the case tables built from it go on instead of dereferencing an empty result.
Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

TEST(DiagnosticJsonEqual, NumbersOfThreeKindsTextsArraysAndObjects) {
    struct Case {
        Value a, b;
        bool equal;
    };
    // Numbers compare by kind first and then by value, so 5 and 5.0 differ. Signed -1 and unsigned
    // 18446744073709551615 share one 64-bit pattern, and a comparison that cast one side would
    // wrongly match them. Texts are compared without Unicode normalisation: a single accented
    // character differs from the letter e followed by a combining accent. Key order in objects is
    // ignored, also in nested ones; element order in arrays is not.
    const Case cases[] = {
        {parsed("5"), parsed("5.0"), false},
        {parsed("-1"), parsed("-1.0"), false},
        {parsed("0"), parsed("0.0"), false},
        // The reader takes -0 as a float.
        {parsed("0"), parsed("-0"), false},
        {parsed("-0"), parsed("-0.0"), true},
        {parsed("5"), parsed("5"), true},
        {parsed("5.0"), parsed("5.0"), true},
        {parsed("5"), parsed("6"), false},
        {parsed("-1"), parsed("-2"), false},
        {parsed("1.5"), parsed("1.25"), false},
        // 5 held signed and unsigned is one kind.
        {Value(std::int64_t{5}), Value(std::uint64_t{5}), true},
        {Value(std::int64_t{0}), Value(std::uint64_t{0}), true},
        {Value(std::int64_t{-1}), Value(std::uint64_t{18446744073709551615ULL}), false},
        {Value(std::uint64_t{18446744073709551615ULL}), parsed("18446744073709551615"), true},
        {Value(std::int64_t{-1}), parsed("-1"), true},
        {parsed("1"), parsed("true"), false},
        {parsed("0"), parsed("false"), false},
        {parsed("0"), parsed("null"), false},
        {parsed("null"), parsed("null"), true},
        {parsed("true"), parsed("false"), false},
        {parsed(R"("5")"), parsed("5"), false},
        {parsed(R"("a")"), parsed(R"("A")"), false},
        {parsed(R"("\u00e9")"), parsed(R"("e\u0301")"), false},
        {parsed(R"("")"), parsed("null"), false},
        {parsed(R"({"a":1,"b":[1,2]})"), parsed(R"({"b":[1,2],"a":1})"), true},
        {parsed(R"({"a":1})"), parsed(R"({"a":1,"b":null})"), false},
        {parsed(R"({"a":1})"), parsed(R"({"b":1})"), false},
        {parsed("[1,2]"), parsed("[2,1]"), false},
        {parsed("[1,2]"), parsed("[1,2,3]"), false},
        {parsed("[]"), parsed("{}"), false},
        {parsed("[[]]"), parsed("[{}]"), false},
        {parsed(R"({"x":[{"n":5,"s":"t"},[-1,2.5]]})"), parsed(R"({"x":[{"s":"t","n":5},[-1,2.5]]})"), true},
        {parsed(R"({"x":[{"n":5,"s":"t"},[-1,2.5]]})"), parsed(R"({"x":[{"s":"t","n":5.0},[-1,2.5]]})"), false},
        {parsed(R"({"x":[{"n":5,"s":"t"},[-1,2.5]]})"), parsed(R"({"x":[{"s":"t","n":5},[-1.0,2.5]]})"), false},
        {parsed(R"([{"a":{"b":{"c":[null]}}}])"), parsed(R"([{"a":{"b":{"c":[false]}}}])"), false},
    };
    // Both argument orders are tried, since a comparison that walks just the left side's keys
    // would miss an extra key on the right, as in {"a":1} against {"a":1,"b":null}.
    for (const Case& c : cases) {
        EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
        EXPECT_EQ(json_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
    }
}

TEST(DiagnosticJsonEqual, DeepNestingReachesNoCallStack) {
    // a and b end in the integer 1 and c in the float 1.0, so the difference lies below 100000
    // arrays. One call frame per level could exhaust the stack at that depth.
    Value a = 1, b = 1, c = 1.0;
    for (int i = 0; i < 100000; ++i) {
        // Moving the value in keeps each round cheap; a copy would walk all the levels built so
        // far.
        a = Value::array({std::move(a)});
        b = Value::array({std::move(b)});
        c = Value::array({std::move(c)});
    }
    EXPECT_TRUE(json_equal(a, b));
    EXPECT_FALSE(json_equal(a, c));
}

}  // namespace json_equal_test
}  // namespace pyrrox::diagnostic_model
