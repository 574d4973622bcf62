// The record readers: the same key table read from a parsed value and from
// text, with the same failures (the text reader adds where).
#include <gtest/gtest.h>

#include "sample_records.h"

namespace pyrrox::json {
namespace {

using testing::outcome;
using testing::Sample;
using testing::Widths;

// Reads the record straight from the text, so a failure carries its line and column.
std::string from_text(std::string_view text) { return outcome(deserialize_record<Sample>(text)); }

// Parses the whole text first and then reads the record from the value. A parse failure gets the
// same error prefix by hand, so a syntax fault such as trailing characters looks alike on both
// paths and has a position on both.
std::string from_value(std::string_view text) {
    auto value = parse(text);
    if (!value) return "error: " + value.failure().text();
    return outcome(record_from_value<Sample>(*value));
}

// The outcome when id is the one member given. A missing note and a note of null both end up as
// null here.
constexpr const char* kDefaults = R"({"id":"a","level":0,"note":null,"items":[],"strategy":"ipv4","enabled":true})";

struct RecordCase {
    std::string text;
    std::string value_outcome;
    std::string text_outcome;  // without the position when the same as the value outcome
};

// Runs one text through both readers. The text is the trace, so a failure names the document that
// caused it.
void check(const RecordCase& c) {
    EXPECT_EQ(from_value(c.text), c.value_outcome) << c.text;
    EXPECT_EQ(from_text(c.text), c.text_outcome) << c.text;
}

TEST(RecordReaders, ObjectFormDefaultsAbsenceAndIgnoredKeys) {
    // Columns count from 1. A missing field is reported at the closing brace of its own object: 11
    // for {"level":1}, and 30 for the inner object without a name. A wrong scalar is reported at
    // its last character, as with null at 10. A wrong bracket is reported one column before it,
    // since items opens its map at 19 and the failure says 18. Keys are matched by case, so ID
    // counts as an ignored key and id is missing.
    const RecordCase cases[] = {
        {R"({"id":"a"})", kDefaults, kDefaults},
        {R"({"id":"a","note":null})", kDefaults, kDefaults},
        {R"({"note":"n","id":"a","extra":{"x":[1,{"y":null}]},"extra":5})",
         R"({"id":"a","level":0,"note":"n","items":[],"strategy":"ipv4","enabled":true})",
         R"({"id":"a","level":0,"note":"n","items":[],"strategy":"ipv4","enabled":true})"},
        {R"({"level":1})", "error: missing field `id`", "error: missing field `id` at line 1 column 11"},
        {R"({"ID":"a"})", "error: missing field `id`", "error: missing field `id` at line 1 column 10"},
        {R"({"id":null})", "error: invalid type: null, expected a string",
         "error: invalid type: null, expected a string at line 1 column 10"},
        {R"({"id":"a","level":null})", "error: invalid type: null, expected u8",
         "error: invalid type: null, expected u8 at line 1 column 22"},
        {R"({"id":"a","enabled":1})", "error: invalid type: integer `1`, expected a boolean",
         "error: invalid type: integer `1`, expected a boolean at line 1 column 21"},
        {R"({"id":"a","items":{}})", "error: invalid type: map, expected a sequence",
         "error: invalid type: map, expected a sequence at line 1 column 18"},
        {R"({"id":"a","items":[{"count":1}]})", "error: missing field `name`",
         "error: missing field `name` at line 1 column 30"},
        {R"({"id":"a","items":[null]})", "error: invalid type: null, expected struct Inner",
         "error: invalid type: null, expected struct Inner at line 1 column 23"},
        {R"("a")", "error: invalid type: string \"a\", expected struct Sample",
         "error: invalid type: string \"a\", expected struct Sample at line 1 column 3"},
        {R"({"id":"a"} x)", "error: trailing characters at line 1 column 12", "error: trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) check(c);
}

TEST(RecordReaders, RepeatedKeyFailsOnlyInText) {
    // The parsed value keeps the last of the two, so id is b there. The text reader refuses at
    // column 14, the end of the second key, before it looks at that key's value.
    check({R"({"id":"a","id":"b"})", R"({"id":"b","level":0,"note":null,"items":[],"strategy":"ipv4","enabled":true})",
           "error: duplicate field `id` at line 1 column 14"});
    // An ignored key may repeat freely.
    check({R"({"x":1,"id":"a","x":2})", kDefaults, kDefaults});
}

TEST(RecordReaders, FirstFaultByKeyOrderForValuesByDocumentOrderForText) {
    // Both members are wrong. The value reader asks for the members in key table order and meets
    // id first. The text reader takes them as they come, so it stops at level, where 300 does not
    // fit in a u8.
    check({R"({"level":300,"id":5})", "error: invalid type: integer `5`, expected a string",
           "error: invalid value: integer `300`, expected u8 at line 1 column 12"});
}

TEST(RecordReaders, ArrayForm) {
    // Elements are matched by position: id, level, note, items, strategy, enabled. The length
    // message names all 6 even though three would do. A seventh element fails differently: the
    // value reader knows the full length and reports 7, while the text reader stops after the
    // sixth and reports the extra 5 itself, at column 28. The trailing comma is a syntax fault, so
    // it reads the same on both paths.
    const RecordCase cases[] = {
        {R"(["a",1,null,[],"auto",false])",
         R"({"id":"a","level":1,"note":null,"items":[],"strategy":"auto","enabled":false})",
         R"({"id":"a","level":1,"note":null,"items":[],"strategy":"auto","enabled":false})"},
        // Trailing members with defaults may be left off...
        {R"(["a",1,null])", R"({"id":"a","level":1,"note":null,"items":[],"strategy":"ipv4","enabled":true})",
         R"({"id":"a","level":1,"note":null,"items":[],"strategy":"ipv4","enabled":true})"},
        // ...but not an absent-when-missing member: its element must be there.
        {R"(["a",1])", "error: invalid length 2, expected struct Sample with 6 elements",
         "error: invalid length 2, expected struct Sample with 6 elements at line 1 column 7"},
        {R"([])", "error: invalid length 0, expected struct Sample with 6 elements",
         "error: invalid length 0, expected struct Sample with 6 elements at line 1 column 2"},
        {R"(["a",1,null,[],"auto",true,5])", "error: invalid length 7, expected fewer elements in array",
         "error: trailing characters at line 1 column 28"},
        {R"(["a",1,null,[],"auto",true,])", "error: trailing comma at line 1 column 28",
         "error: trailing comma at line 1 column 28"},
        // A nested record may use either form, whatever its parent uses.
        {R"({"id":"a","items":[["x",3],{"name":"y","count":null}]})",
         R"({"id":"a","level":0,"note":null,"items":[{"name":"x","count":3},{"name":"y","count":null}],"strategy":"ipv4","enabled":true})",
         R"({"id":"a","level":0,"note":null,"items":[{"name":"x","count":3},{"name":"y","count":null}],"strategy":"ipv4","enabled":true})"},
        {R"({"id":"a","items":[["x"]]})", "error: invalid length 1, expected struct Inner with 2 elements",
         "error: invalid length 1, expected struct Inner with 2 elements at line 1 column 24"},
    };
    for (const auto& c : cases) check(c);
}

TEST(RecordReaders, EnumerationForms) {
    // A variant is either its name or an object whose one key is the name and whose value is null.
    // The key is judged before its value, so {"fast":1} fails on the variant and not on the 1.
    // With an empty object or two keys the value reader reports the shape of the map, while the
    // text reader stops where the text departs from the form, for two keys at column 33, the end
    // of the first null.
    const RecordCase cases[] = {
        {R"({"id":"a","strategy":{"auto":null}})",
         R"({"id":"a","level":0,"note":null,"items":[],"strategy":"auto","enabled":true})",
         R"({"id":"a","level":0,"note":null,"items":[],"strategy":"auto","enabled":true})"},
        {R"({"id":"a","strategy":{ "auto" : null }})",
         R"({"id":"a","level":0,"note":null,"items":[],"strategy":"auto","enabled":true})",
         R"({"id":"a","level":0,"note":null,"items":[],"strategy":"auto","enabled":true})"},
        {R"({"id":"a","strategy":"IPv4"})", "error: unknown variant `IPv4`, expected one of `ipv4`, `auto`, `ipv6`",
         "error: unknown variant `IPv4`, expected one of `ipv4`, `auto`, `ipv6` at line 1 column 27"},
        {R"({"id":"a","strategy":{"auto":1}})", "error: invalid type: integer `1`, expected unit",
         "error: invalid type: integer `1`, expected unit at line 1 column 30"},
        {R"({"id":"a","strategy":{"fast":1}})", "error: unknown variant `fast`, expected one of `ipv4`, `auto`, `ipv6`",
         "error: unknown variant `fast`, expected one of `ipv4`, `auto`, `ipv6` at line 1 column 28"},
        {R"({"id":"a","strategy":{"auto":null,"ipv6":null}})",
         "error: invalid value: map, expected map with a single key", "error: expected value at line 1 column 33"},
        {R"({"id":"a","strategy":{}})", "error: invalid value: map, expected map with a single key",
         "error: expected value at line 1 column 23"},
        {R"({"id":"a","strategy":5})", "error: invalid type: integer `5`, expected string or map",
         "error: expected value at line 1 column 22"},
        {R"({"id":"a","strategy":null})", "error: invalid type: null, expected string or map",
         "error: expected value at line 1 column 22"},
    };
    for (const auto& c : cases) check(c);
}

TEST(RecordReaders, IntegerWidths) {
    struct WidthCase {
        std::string member;
        std::string value;
        // Compared without a position, so one text serves both readers.
        std::string failure;  // empty: accepted
    };
    // An integer outside the member's range is an invalid value, but a number that parsed as
    // floating point is an invalid type. That is the fate of -0, which becomes -0.0, and of
    // 18446744073709551616, one more than the largest u64. The reverse is allowed: ratio takes the
    // integer 5.
    const WidthCase cases[] = {
        {"port", "65535", ""},
        {"port", "65536", "invalid value: integer `65536`, expected u16"},
        {"count", "4294967295", ""},
        {"count", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"count", "-1", "invalid value: integer `-1`, expected u32"},
        {"count", "-0", "invalid type: floating point `-0.0`, expected u32"},
        {"count", "1.0", "invalid type: floating point `1.0`, expected u32"},
        {"count", "\"1\"", "invalid type: string \"1\", expected u32"},
        {"revision", "18446744073709551615", ""},
        {"revision", "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"size", "true", "invalid type: boolean `true`, expected usize"},
        {"offset", "-9223372036854775808", ""},
        {"offset", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"ratio", "5", ""},
        {"ratio", "\"x\"", "invalid type: string \"x\", expected f64"},
        {"table", "{\"a\":1,\"a\":2}", ""},
        {"table", "{\"a\":-1}", "invalid value: integer `-1`, expected u32"},
        {"table", "[]", "invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) {
        // The document holds just the member under test, so this relies on the other members of
        // Widths being allowed to be missing.
        std::string document = "{\"" + c.member + "\":" + c.value + "}";
        auto parsed = parse(document);
        ASSERT_TRUE(parsed) << document;
        auto by_value = record_from_value<Widths>(*parsed);
        auto by_text = deserialize_record<Widths>(document);
        // An accepted case ends here, because the checks below read a failure that it does not
        // have.
        if (c.failure.empty()) {
            EXPECT_TRUE(by_value) << document;
            EXPECT_TRUE(by_text) << document;
            continue;
        }
        ASSERT_FALSE(by_value) << document;
        EXPECT_EQ(by_value.failure().text(), c.failure);
        ASSERT_FALSE(by_text) << document;
        EXPECT_EQ(by_text.failure().message, c.failure);
        // Text failures point just past the offending member value.
        if (c.member != "table") {
            // For {"port":65536} the document has 14 characters and the column is 13, the last
            // digit. The table cases are left out because their fault lies deeper: in
            // {"table":{"a":-1}} the -1 ends two characters before the end of the document, not
            // one.
            EXPECT_EQ(by_text.failure().position->column, document.size() - 1) << document;
        }
    }
    // Keys inside a map member may repeat even in text, unlike the record's own keys, and the last
    // one wins.
    auto last = deserialize_record<Widths>(R"({"table":{"a":1,"a":2}})");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->table.at("a"), 2u);
}

TEST(RecordReaders, U128FromTextTakesFullWidth) {
    struct Latency {
        std::string text, outcome;
    };
    // The value starts at column 12, after the 11 characters of {"latency":. The first number is
    // the largest u128; the second is one more and is refused at its last digit, 12 + 38 = 50. A
    // minus sign or a quote is refused at column 12 itself. For 1.5 the number ends at the 1, so
    // the point at column 13 is where a comma or brace was expected.
    const Latency cases[] = {
        {"340282366920938463463374607431768211455", "ok"},
        {"340282366920938463463374607431768211456", "number out of range at line 1 column 50"},
        {"-1", "number out of range at line 1 column 12"},
        {"01", "invalid number at line 1 column 13"},
        {"\"1\"", "invalid number at line 1 column 12"},
        {"1.5", "expected `,` or `}` at line 1 column 13"},
    };
    for (const auto& c : cases) {
        auto read = deserialize_record<Widths>("{\"latency\":" + c.text + "}");
        EXPECT_EQ(read ? "ok" : read.failure().text(), c.outcome) << c.text;
    }
    auto max = deserialize_record<Widths>(R"({"latency":340282366920938463463374607431768211455})");
    ASSERT_TRUE(max);
    // All 128 bits set, which shows that no upper bits were lost on the way.
    EXPECT_EQ(max->latency, ~static_cast<unsigned __int128>(0));
    // The same -1 parses well as a value, so here the refusal comes from the range check and has
    // the usual wording, without a position.
    auto value = parse(R"({"latency":-1})");
    ASSERT_TRUE(value);
    EXPECT_EQ(record_from_value<Widths>(*value).failure().text(), "invalid value: integer `-1`, expected u128");
}

TEST(RecordReaders, NestingCountsRecordsListsAndEnumerationObjects) {
    // Sample (1) > items list (2) > Inner (3): depth is counted per opened value.
    TextReader reader(R"({"id":"a","items":[{"name":"x"}],"strategy":{"auto":null}})");
    auto read = read_record<Sample>(reader);
    ASSERT_TRUE(read);
    // A value under an ignored key counts towards the same allowance: the
    // record takes the first level, so 126 more pass and the 127th is refused,
    // at its bracket (column 17 + n).
    struct Deep {
        int levels;
        bool read;
    };
    // Both refused depths fail at the same place. The reader stops at the first bracket beyond the
    // allowance, 17 + 127 = 144, whether 127 or 200 brackets were written.
    for (const Deep& d : {Deep{126, true}, Deep{127, false}, Deep{200, false}}) {
        SCOPED_TRACE(d.levels);
        // Each bracket is closed again, so the text is well formed and depth alone can refuse it.
        std::string deep =
            "{\"id\":\"a\",\"deep\":" + std::string(d.levels, '[') + std::string(d.levels, ']') + "}";
        auto sample = deserialize_record<Sample>(deep);
        EXPECT_EQ(sample.ok(), d.read);
        if (!d.read) {
            EXPECT_EQ(sample.failure().text(), "recursion limit exceeded at line 1 column 144");
        }
    }
}

}  // namespace
}  // namespace pyrrox::json

namespace pyrrox::json {
namespace {

// Values built in code hold non-negative integers as signed numbers; they are
// the same numbers as parsed ones.
TEST(RecordReaders, SignedNonNegativeValuesReadAsUnsigned) {
    // 5 and 7 are plain ints here, so the unsigned members have to accept a signed number that is
    // not negative.
    auto read = record_from_value<testing::Widths>(Value{{"count", 5}, {"latency", 7}});
    ASSERT_TRUE(read) << read.failure().text();
    EXPECT_EQ(read->count, 5u);
    // Accepting signed numbers does not loosen the range: -1 is refused with the same words as a
    // parsed -1.
    EXPECT_EQ(record_from_value<testing::Widths>(Value{{"count", -1}}).failure().text(),
              "invalid value: integer `-1`, expected u32");
    // offset is good, so the failure can come from size alone.
    EXPECT_EQ(record_from_value<testing::Widths>(Value{{"size", "x"}, {"offset", 3}}).failure().text(),
              "invalid type: string \"x\", expected usize");
}

}  // namespace
}  // namespace pyrrox::json
