/*
 * The options of a one-click run are read from JSON and written back, and these tests pin the
 * accepted forms, the refusal texts and the output. from_value works on a parsed value and takes
 * an object or a positional array; deserialize works on the text itself, where a repeated name can
 * still be seen. What the input leaves out keeps the default of DiagnosticRunOptions. to_value and
 * serialize write the fields back, the timeout just as it was given.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/one_click/run_options.h"

namespace pyrrox::one_click {
namespace run_options_test {

using json::Value;

// The result is dereferenced unchecked, so the table texts have to be well-formed JSON.
Value parsed(std::string_view text) { return *json::parse(text); }

struct Accepted {
    std::string options;
    DiagnosticRunOptions expected;
};

// Takes a plain function pointer, to which the captureless lambdas of the table convert. A case
// then names just the fields that differ from the defaults.
DiagnosticRunOptions with(void (*change)(DiagnosticRunOptions&)) {
    DiagnosticRunOptions o;
    change(o);
    return o;
}

// Array elements fill the fields by position: ["full","debug"] sets scope and redaction and leaves
// the other four at their defaults. An enumeration may be a name or a one-key map holding null, an
// unknown key is skipped, and the spaces around a node name are kept.
TEST(DiagnosticRunOptionsTest, ReadsTheObjectAndArrayFormsWithTheirDefaults) {
    const std::vector<Accepted> cases = {
        {"{}", {}},
        {"[]", {}},
        {R"(["full","debug"])", with([](auto& o) { o.redaction = DiagnosticRedaction::Debug; })},
        {R"({"redaction":{"debug":null}})", with([](auto& o) { o.redaction = DiagnosticRedaction::Debug; })},
        {R"({"scope":{"full":null},"redaction":"default"})", {}},
        {R"({"timeoutSeconds":5})", with([](auto& o) { o.timeout_seconds = 5; })},
        {R"({"targetNodeName":null,"someOtherKey":[1,2]})", {}},
        {R"({"targetNodeName":"  Tokyo 1 "})", with([](auto& o) { o.target_node_name = "  Tokyo 1 "; })},
        {R"(["full","default",false,120,false,"HK"])", with([](auto& o) {
             o.allow_temporary_connection = false;
             o.timeout_seconds = 120;
             o.media_ab_test = false;
             o.target_node_name = "HK";
         })},
    };
    for (const auto& c : cases) {
        auto read = DiagnosticRunOptions::from_value(parsed(c.options));
        ASSERT_TRUE(read) << c.options << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.options;
    }
    // The cases above compare with a default-built object and would follow a changed default
    // unnoticed, so the values are spelled out here.
    DiagnosticRunOptions defaults;
    EXPECT_EQ(defaults.scope, DiagnosticScope::Full);
    EXPECT_EQ(defaults.redaction, DiagnosticRedaction::Default);
    EXPECT_TRUE(defaults.allow_temporary_connection);
    EXPECT_EQ(defaults.timeout_seconds, 90u);
    EXPECT_TRUE(defaults.media_ab_test);
    EXPECT_FALSE(defaults.target_node_name);
}

// A number is refused by two different texts: -1 is an integer out of range, hence an invalid
// value, while 1.5 is the wrong type. An array may hold six elements, so a seventh is refused.
TEST(DiagnosticRunOptionsTest, RefusesWithTheReadersTexts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"null", "invalid type: null, expected struct DiagnosticRunOptions"},
        {"\"full\"", "invalid type: string \"full\", expected struct DiagnosticRunOptions"},
        {R"(["full","default",true,90,true,null,7])", "invalid length 7, expected fewer elements in array"},
        {R"({"redaction":{"debug":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"redaction":"verbose"})", "unknown variant `verbose`, expected `default` or `debug`"},
        {R"({"scope":"quick"})", "unknown variant `quick`, expected `full`"},
        {R"({"redaction":{"default":null,"debug":null}})", "invalid value: map, expected map with a single key"},
        {R"({"redaction":{}})", "invalid value: map, expected map with a single key"},
        {R"({"scope":true})", "invalid type: boolean `true`, expected string or map"},
        {R"({"timeoutSeconds":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"timeoutSeconds":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"mediaAbTest":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"targetNodeName":3})", "invalid type: integer `3`, expected a string"},
    };
    for (const auto& [options, message] : cases) {
        auto read = DiagnosticRunOptions::from_value(parsed(options));
        ASSERT_FALSE(read) << options;
        EXPECT_EQ(read.error(), message) << options;
    }
    // A name given twice is the text reader's fault, before any value exists.
    auto twice = DiagnosticRunOptions::deserialize(R"({"scope":"full","scope":"full"})");
    ASSERT_FALSE(twice);
    // rfind from position 0 can match just at the start, so this asks for a prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(twice.error().rfind("duplicate field `scope`", 0), 0u) << twice.error();
}

TEST(DiagnosticRunOptionsTest, WritesTheSixFieldsWithTheTimeoutUnclamped) {
    // UINT64_MAX does not fit a signed 64-bit integer, so it shows that the timeout travels as an
    // unsigned number both ways.
    for (std::uint64_t seconds : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{45}, std::uint64_t{1000},
                                  UINT64_MAX}) {
        DiagnosticRunOptions options;
        options.timeout_seconds = seconds;
        auto value = options.to_value();
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ((*value)["timeoutSeconds"].get<std::uint64_t>(), seconds);
        auto again = DiagnosticRunOptions::from_value(*value);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, options);
    }
    DiagnosticRunOptions debug;
    debug.redaction = DiagnosticRedaction::Debug;
    debug.media_ab_test = false;
    debug.target_node_name = "节点 A";
    // Compared as text, which also fixes the key order and that the node name is written as UTF-8
    // and not as escapes.
    EXPECT_EQ(debug.serialize(),
              R"({"scope":"full","redaction":"debug","allowTemporaryConnection":true,"timeoutSeconds":90,)"
              R"("mediaAbTest":false,"targetNodeName":"节点 A"})");
    EXPECT_EQ(DiagnosticRunOptions{}.serialize(),
              R"({"scope":"full","redaction":"default","allowTemporaryConnection":true,"timeoutSeconds":90,)"
              R"("mediaAbTest":true,"targetNodeName":null})");
}

}  // namespace run_options_test
}  // namespace pyrrox::one_click
