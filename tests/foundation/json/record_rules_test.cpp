// The opt-in rules of a key table: keys outside it refused or skipped by a
// syntax-only scan, and the exact array form. Records without rules keep
// their old behaviour (record_reader_test.cpp).
#include <string>

#include <gtest/gtest.h>

#include "foundation/json/record.h"

namespace pyrrox::json {
namespace {

// The three fields cover a required key, a defaulted one and an optional one that may be absent.
// The table order matters twice: it gives the positions of the array form, so `["a",true,null]`
// fills name, flag and count, and it is the order in which the refusal message lists the keys.
struct Strict {
    std::string name;
    bool flag = false;
    std::optional<std::uint64_t> count;

    static const RecordSchema<Strict>& schema() {
        // The schema is built on the first call and reached through a reference to a heap object
        // that is never deleted, so no destructor runs for it at program exit.
        static const auto& s = *new RecordSchema<Strict>(
            "Strict",
            {
                field<&Strict::name, kind::Text>("name", Absence::Required),
                field<&Strict::flag, kind::Bool>("flag", Absence::Default),
                field<&Strict::count, kind::Optional<kind::U64>>("count", Absence::Absent),
            },
            RecordRules{UnknownKeys::Refuse, ArrayForm::Exact});
        return s;
    }
};

// With `count` as the sole key, every other key in a test document takes the skipping path.
struct Lax {
    std::uint64_t count = 0;

    static const RecordSchema<Lax>& schema() {
        static const auto& s = *new RecordSchema<Lax>("Lax", {field<&Lax::count, kind::U64>("count", Absence::Required)},
                                                      RecordRules{UnknownKeys::SkipSyntaxOnly, ArrayForm::Exact});
        return s;
    }
};

// Reads the record straight from the text. The outcome is the bare message, without the line and
// column that `text()` adds, so it can be compared with the outcome of the value route, which has
// no position once parsing is done.
template <class R>
std::string text_outcome(std::string_view text) {
    auto read = deserialize_record<R>(text);
    return read ? "ok" : read.failure().message;
}

// Takes the two-step route: the whole text becomes a value first, then the value becomes a record.
// The "parse: " prefix tells which step refused, since both can fail on the same input.
template <class R>
std::string value_outcome(std::string_view text) {
    auto value = parse(text);
    if (!value) return "parse: " + value.failure().message;
    auto read = record_from_value<R>(*value);
    return read ? "ok" : read.failure().message;
}

struct RuleCase {
    std::string text;
    std::string by_text;
    std::string by_value;
};

TEST(RecordRules, RefusedKeysAndTheExactArrayForm) {
    const std::string unknown = "unknown field `extra`, expected one of `name`, `flag`, `count`";
    // The two routes may word one fault differently. For `["a",true,null,4]` the text reader has
    // its three elements and meets more text where the array should close, while the value route
    // already knows the length is 4.
    const RuleCase cases[] = {
        {R"({"name":"a"})", "ok", "ok"},
        {R"({"name":"a","extra":1})", unknown, unknown},
        {R"({"extra":{"deep":[1]},"name":"a"})", unknown, unknown},
        // Every position, the defaulted flag and the optional count included.
        {R"(["a",true,null])", "ok", "ok"},
        {R"(["a",true])", "invalid length 2, expected struct Strict with 3 elements",
         "invalid length 2, expected struct Strict with 3 elements"},
        {R"(["a"])", "invalid length 1, expected struct Strict with 3 elements",
         "invalid length 1, expected struct Strict with 3 elements"},
        {R"(["a",true,null,4])", "trailing characters", "invalid length 4, expected fewer elements in array"},
        {R"(["a",true,null,])", "trailing comma", "parse: trailing comma"},
        // In the array form the defaulted flag is a boolean like any other.
        {R"(["a",null,null])", "invalid type: null, expected a boolean", "invalid type: null, expected a boolean"},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(text_outcome<Strict>(c.text), c.by_text) << c.text;
        EXPECT_EQ(value_outcome<Strict>(c.text), c.by_value) << c.text;
    }
    // The result is the position in the key table, counted from zero: `flag` is the second entry,
    // hence 1. Names match by exact case, so `Flag` is an unknown key.
    EXPECT_EQ(Strict::schema().field_from_name("flag").value(), std::optional<std::size_t>(1));
    EXPECT_EQ(Strict::schema().field_from_name("Flag").failure().message,
              "unknown field `Flag`, expected one of `name`, `flag`, `count`");
    // Under the skipping rule an unknown key is a success that holds no position, not a failure; a
    // caller has to check both layers.
    EXPECT_EQ(Lax::schema().field_from_name("other").value(), std::nullopt);
}

// The skip checks syntax only, with a stack of its own: what only decoding or
// the nesting allowance would refuse passes; malformed JSON does not.
TEST(RecordRules, SyntaxOnlySkipOfIgnoredValues) {
    const std::string deep = std::string(500, '[') + std::string(500, ']');
    // In the first four rows the record is read although a full parse of the same text fails. The
    // later rows are broken syntax, or in one case valid JSON, and there both routes agree except
    // in wording: for `[1,]` the skip reports "expected value" where the parser reports "trailing
    // comma".
    const RuleCase cases[] = {
        {R"({"count":1,"x":)" + deep + "}", "ok", "parse: recursion limit exceeded"},
        {R"({"count":1,"x":1e400})", "ok", "parse: number out of range"},
        {"{\"count\":1,\"x\":\"\xff\xfe\"}", "ok", "parse: invalid unicode code point"},
        {R"({"count":1,"x":"\udc00"})", "ok", "parse: lone leading surrogate in hex escape"},
        {R"({"count":1,"x":[1,{"y":null}]})", "ok", "ok"},
        {R"({"count":1,"x":"\q"})", "invalid escape", "parse: invalid escape"},
        {"{\"count\":1,\"x\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string",
         "parse: control character (\\u0000-\\u001F) found while parsing a string"},
        {R"({"count":1,"x":01})", "invalid number", "parse: invalid number"},
        {R"({"count":1,"x":nul})", "expected ident", "parse: expected ident"},
        {R"({"count":1,"x":[1,]})", "expected value", "parse: trailing comma"},
        {R"({"count":1,"x":[1})", "expected `,` or `]`", "parse: expected `,` or `]`"},
        {R"({"count":1,"x":{"a" 1}})", "expected `:`", "parse: expected `:`"},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(text_outcome<Lax>(c.text), c.by_text) << c.text;
        EXPECT_EQ(value_outcome<Lax>(c.text), c.by_value) << c.text;
    }
}

}  // namespace
}  // namespace pyrrox::json
