/*
 * Checks the functions that pick single values out of free JSON and answer empty on an unexpected
 * shape. The tests parse a literal document or build a row by hand, call a reader with one key or
 * a list of alternative keys, and compare the answer with the expected one. Field readers give an
 * empty optional where nothing fits, while the evidence rules give null or false in that place.
 * The tests share constants and a parse helper but no changing state, so they may run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/model/evidence_rules.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_model {
namespace json_readers_test {

using json::Value;

// Dereferences the parse result unchecked, so callers must pass valid JSON.
Value parsed(std::string_view text) { return *json::parse(text); }

constexpr std::uint64_t kMax = UINT64_MAX;
// 22 + 16 + 16 + 10 = 64 hex digits with letters in both cases, so one text covers the exact
// length and either case.
const std::string kDigits64 = "0123456789abcdefABCDEF0123456789abcdef0123456789ABCDEF0123456789";

TEST(DiagnosticJsonItems, CollectAndCount) {
    struct Case {
        const char* value;
        std::vector<Value> items;
    };
    // An array yields its elements, nulls included; an object counts as one item, even when empty;
    // a scalar yields nothing.
    const Case cases[] = {
        {"null", {}}, {"true", {}}, {"5", {}}, {R"("s")", {}}, {"[]", {}},
        {"{}", {Value::object()}}, {R"({"a":1})", {parsed(R"({"a":1})")}},
        {R"([5,"s",null])", {5, "s", nullptr}},
    };
    for (const Case& c : cases) EXPECT_EQ(collect_json_items(parsed(c.value)), c.items) << c.value;

    // Counting follows the same rules at one key: the null inside the list is counted, giving 3,
    // whereas a null directly under the key gives 0, the same as a missing key.
    const Value row = parsed(R"({"list":[1,{},null],"one":{},"none":null,"text":"x","n":3})");
    struct Count {
        const char* key;
        std::uint64_t count;
    };
    for (const Count& c : {Count{"list", 3}, Count{"one", 1}, Count{"none", 0}, Count{"text", 0}, Count{"n", 0},
                           Count{"missing", 0}}) {
        EXPECT_EQ(count_json_items_at(row, c.key), c.count) << c.key;
    }
    // The key is looked up on an object and not inside an array's elements, so the nested list of
    // one gives 0.
    EXPECT_EQ(count_json_items_at(parsed(R"([{"list":[1]}])"), "list"), 0u);

    // The list is the caller's own copy.
    Value source = parsed(R"([{"a":1}])");
    auto items = collect_json_items(source);
    items[0]["a"] = 2;
    EXPECT_EQ(source, parsed(R"([{"a":1}])"));
}

TEST(DiagnosticJsonFields, AlternativeKeysPassOverOtherKinds) {
    // first_string_field
    EXPECT_EQ(first_string_field(parsed(R"({"InterfaceAlias":5,"interfaceAlias":"Wi-Fi"})"),
                                 {"InterfaceAlias", "interfaceAlias"}),
              "Wi-Fi");
    // An empty text is still a text and ends the search; a value of another kind, like the null
    // below, lets the next key have its turn.
    EXPECT_EQ(first_string_field(parsed(R"({"InterfaceAlias":"","interfaceAlias":"Wi-Fi"})"),
                                 {"InterfaceAlias", "interfaceAlias"}),
              "");
    EXPECT_EQ(first_string_field(parsed(R"({"InterfaceAlias":null,"interfaceAlias":"x"})"),
                                 {"InterfaceAlias", "interfaceAlias"}),
              "x");
    EXPECT_EQ(first_string_field(parsed(R"({"interfacealias":"x"})"), {"InterfaceAlias", "interfaceAlias"}),
              std::nullopt);
    EXPECT_EQ(first_string_field(parsed(R"([{"InterfaceAlias":"x"}])"), {"InterfaceAlias", "interfaceAlias"}),
              std::nullopt);

    // read_unsigned_field: only non-negative integers, also one held signed.
    for (const char* passed_over : {"-1", "2.0", "1e3", R"("5")", "true", "null", "[]", "{}"}) {
        // The unusable value comes first in key order: with a second key the search goes on to 9,
        // without one it ends empty. 2.0 and 1e3 are whole in value but held as floats, so they
        // are passed over as well.
        Value row = Value::object();
        row["first"] = parsed(passed_over);
        row["second"] = 9;
        EXPECT_EQ(read_unsigned_field(row, {"first", "second"}), 9u) << passed_over;
        EXPECT_EQ(read_unsigned_field(row, {"first"}), std::nullopt) << passed_over;
    }
    Value built = Value::object();
    built["n"] = std::int64_t{7};
    EXPECT_EQ(read_unsigned_field(built, {"n"}), 7u);
    EXPECT_EQ(read_unsigned_field(parsed(R"({"n":18446744073709551615})"), {"n"}), kMax);
    EXPECT_EQ(read_unsigned_field(parsed("[0]"), {"n"}), std::nullopt);

    // read_bool_field
    EXPECT_EQ(read_bool_field(parsed(R"({"A":"true","a":false})"), {"A", "a"}), false);
    // Neither null nor the number 1 counts as a boolean. The empty answer must stay distinct from
    // a false that was found, as in the check before.
    EXPECT_EQ(read_bool_field(parsed(R"({"A":null,"a":1})"), {"A", "a"}), std::nullopt);
}

TEST(DiagnosticJsonFields, RouteMetricAddsPartsWithDefaultsAndSaturates) {
    // Default for a part that is missing or unusable: the 64-bit maximum divided by 4, rounded
    // down. Two of them add up to 9223372036854775806 without overflow.
    constexpr std::uint64_t kPart = 4611686018427387903ULL;
    struct Case {
        const char* row;
        std::uint64_t metric;
    };
    // The two parts are looked up separately: -1 is passed over for routeMetric 5, and 5 + 10
    // gives 15. A sum above the 64-bit maximum stays at the maximum, where 18446744073709551615 +
    // 1 would otherwise wrap to 0. The last case reaches the maximum exactly, without overflow.
    const Case cases[] = {
        {R"({"RouteMetric":0,"InterfaceMetric":25})", 25},
        {R"({"routeMetric":5})", 5 + kPart},
        {R"({"RouteMetric":-1,"routeMetric":5,"interfaceMetric":10})", 15},
        {R"({"RouteMetric":2.0,"InterfaceMetric":"3"})", 2 * kPart},
        {"{}", 2 * kPart},
        {"[]", 2 * kPart},
        {"null", 2 * kPart},
        {R"({"RouteMetric":18446744073709551615,"InterfaceMetric":1})", kMax},
        {R"({"RouteMetric":18446744073709551615})", kMax},
        {R"({"RouteMetric":18446744073709551614,"InterfaceMetric":1})", kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(read_route_metric(parsed(c.row)), c.metric) << c.row;
}

TEST(DiagnosticJsonFields, Sha256TagsOnlyWellFormed) {
    const std::string good = "sha256:" + kDigits64;
    struct Case {
        std::string text;
        bool accepted;
    };
    // The prefix must be lowercase, while the digits may be in either case. The text with g has 64
    // characters after the prefix, so it fails on the digit and not on the length; substr(1) alone
    // leaves 63, and the added "0" makes 65. Spaces are not trimmed.
    const Case cases[] = {
        {good, true},
        {"sha256:" + std::string(64, 'F'), true},
        {"sha256:" + kDigits64.substr(1), false},
        {good + "0", false},
        {"sha256:g" + kDigits64.substr(1), false},
        {"SHA256:" + kDigits64, false},
        {" " + good, false},
        {good + " ", false},
        {"sha256:", false},
        {"", false},
    };
    for (const Case& c : cases) {
        Value row = Value::object();
        row["fingerprint"] = c.text;
        EXPECT_EQ(read_sha256_tag(row, "fingerprint"), c.accepted ? std::optional(c.text) : std::nullopt) << c.text;
    }
    EXPECT_EQ(read_sha256_tag(parsed(R"({"fingerprint":5})"), "fingerprint"), std::nullopt);
    EXPECT_EQ(read_sha256_tag(Value::array({good}), "fingerprint"), std::nullopt);
}

TEST(DiagnosticJsonFields, AllowedWordsMatchExactly) {
    const Value row = parsed(R"({"state":"up","upper":"Up","n":1})");
    EXPECT_EQ(read_allowed_string(row, "state", {"down", "up"}), "up");
    EXPECT_EQ(read_allowed_string(row, "upper", {"down", "up"}), std::nullopt);
    // The number 1 is not turned into text to match the word.
    EXPECT_EQ(read_allowed_string(row, "n", {"1"}), std::nullopt);
    EXPECT_EQ(read_allowed_string(row, "missing", {"up"}), std::nullopt);
    EXPECT_EQ(read_allowed_string(parsed(R"(["up"])"), "state", {"up"}), std::nullopt);
    EXPECT_EQ(unsupported_collection_placeholder(),
              parsed(R"({"observationLimited":true,"reason":"unsupported_collection_type","redacted":true})"));
}

TEST(DiagnosticJsonFields, TimestampsInTheirCanonicalForm) {
    struct Case {
        const char* text;
        const char* canonical;  // null: refused
    };
    // The offset is kept and the time is not converted to UTC; Z and -00:00 are both written
    // +00:00. Fraction digits after the ninth are dropped and the rest is written with three, six
    // or nine digits: .1 becomes .100, while .0000000001 is reduced to zero and vanishes. Second
    // 60 is accepted as a leap second, 61 is not, and 29 February must exist in the year.
    const Case cases[] = {
        {"2025-03-04 05:06:07z", "2025-03-04T05:06:07+00:00"},
        {"2025-03-04t05:06:07Z", "2025-03-04T05:06:07+00:00"},
        {"2025-03-04T05:06:07-00:00", "2025-03-04T05:06:07+00:00"},
        {"2025-03-04T05:06:07.120+02:00", "2025-03-04T05:06:07.120+02:00"},
        {"2025-03-04T05:06:07.1-05:30", "2025-03-04T05:06:07.100-05:30"},
        {"2025-03-04T05:06:07.000001Z", "2025-03-04T05:06:07.000001+00:00"},
        {"2025-03-04T05:06:07.1234567891Z", "2025-03-04T05:06:07.123456789+00:00"},
        {"2025-03-04T05:06:07.000000000Z", "2025-03-04T05:06:07+00:00"},
        {"2025-03-04T05:06:07.0000000001Z", "2025-03-04T05:06:07+00:00"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60+00:00"},
        {"2024-02-29T00:00:00+23:59", "2024-02-29T00:00:00+23:59"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2025-03-04T24:00:00Z", nullptr},
        {"2025-03-04T05:60:00Z", nullptr},
        {"2025-03-04T05:06:61Z", nullptr},
        {"2025-03-04T05:06:07+24:00", nullptr},
        {"2025-03-04T05:06:07+0200", nullptr},
        {"2025-03-04T05:06:07", nullptr},
        {"2025-03-04", nullptr},
        {"2025-03-04T05:06:07.Z", nullptr},
        {"2025-03-04T05:06:07Z ", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        Value row = Value::object();
        row["at"] = c.text;
        EXPECT_EQ(read_rfc3339_field(row, "at"), c.canonical ? std::optional<std::string>(c.canonical) : std::nullopt)
            << c.text;
    }
    EXPECT_EQ(read_rfc3339_field(parsed(R"({"at":1741064767})"), "at"), std::nullopt);
    EXPECT_EQ(read_rfc3339_field(parsed(R"(["2025-03-04T05:06:07Z"])"), "at"), std::nullopt);
}

TEST(DiagnosticEvidenceRules, EachRuleFromOneKey) {
    const Value row = parsed(R"({"yes":true,"no":false,"nul":null,"word":"ok","Word":"OK","n":7,"neg":-7,)"
                             R"("f":7.0,"digits":"7","big":4294967296,"top":4294967295,"at":"2025-03-04 05:06:07z",)"
                             R"("empty":"","text":"x"})");
    // evidence_bool_or_null answers with a JSON value, which is why one result is compared with
    // true and another with nullptr.
    EXPECT_EQ(evidence_bool_or_null(row, "yes"), true);
    EXPECT_EQ(evidence_bool_or_null(row, "nul"), nullptr);
    EXPECT_EQ(evidence_bool_or_null(row, "n"), nullptr);
    EXPECT_EQ(evidence_bool_or_false(row, "no"), false);
    EXPECT_EQ(evidence_bool_or_false(row, "yes"), true);
    EXPECT_EQ(evidence_bool_or_false(row, "word"), false);
    EXPECT_EQ(evidence_status_word(row, "word", {"ok", "failed"}), "ok");
    EXPECT_EQ(evidence_status_word(row, "Word", {"ok", "failed"}), nullptr);
    EXPECT_EQ(evidence_unsigned(row, "n"), 7);
    for (const char* key : {"neg", "f", "digits", "yes", "nul", "missing"}) {
        EXPECT_EQ(evidence_unsigned(row, key), nullptr) << key;
    }
    // 4294967295 is the largest 32-bit value and is kept; one more gives null rather than a
    // truncated 0, though evidence_unsigned still takes it.
    EXPECT_EQ(evidence_index32(row, "top"), 4294967295u);
    EXPECT_EQ(evidence_index32(row, "big"), nullptr);
    EXPECT_EQ(evidence_unsigned(row, "big"), 4294967296u);
    EXPECT_EQ(evidence_timestamp(row, "at"), "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(evidence_timestamp(row, "word"), nullptr);
    // An empty text counts as present for the string rule but not for the text rule.
    EXPECT_EQ(evidence_string_presence(row, "empty"), true);
    EXPECT_EQ(evidence_text_presence(row, "empty"), false);
    EXPECT_EQ(evidence_text_presence(row, "text"), true);
    EXPECT_EQ(evidence_string_presence(row, "n"), false);
    EXPECT_EQ(evidence_text_presence(row, "missing"), false);
}

// Every reader on values of every kind, deep and wide: an empty result, never
// a failure.
TEST(DiagnosticJsonReaders, AnswerEmptyOnAnyShape) {
    Value deep = nullptr;
    for (int i = 0; i < 10000; ++i) {
        // Wraps the value so far in one more array, moving it in so that the levels below are not
        // copied.
        Value outer = Value::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    std::vector<Value> shapes = {nullptr, true, -1, 1.5, "s", Value::array(), std::move(deep),
                                 Value::array({1, 2, 3})};
    for (const Value& shape : shapes) {
        EXPECT_EQ(count_json_items_at(shape, "k"), 0u);
        EXPECT_EQ(first_string_field(shape, {"k", "K"}), std::nullopt);
        EXPECT_EQ(read_unsigned_field(shape, {"k"}), std::nullopt);
        EXPECT_EQ(read_bool_field(shape, {"k"}), std::nullopt);
        // Both metric parts are missing here, so the answer is twice the default, 2 *
        // 4611686018427387903, and not an empty result.
        EXPECT_EQ(read_route_metric(shape), 9223372036854775806u);
        EXPECT_EQ(read_sha256_tag(shape, "k"), std::nullopt);
        EXPECT_EQ(read_allowed_string(shape, "k", {"s"}), std::nullopt);
        EXPECT_EQ(read_rfc3339_field(shape, "k"), std::nullopt);
        EXPECT_EQ(evidence_index32(shape, "k"), nullptr);
        EXPECT_EQ(evidence_string_presence(shape, "k"), false);
    }
}

}  // namespace json_readers_test
}  // namespace pyrrox::diagnostic_model
