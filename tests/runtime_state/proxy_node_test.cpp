#include "runtime_state/proxy_node.h"

#include <gtest/gtest.h>

#include "foundation/json/text_reader.h"
#include "record_forms.h"

namespace pyrrox::runtime_state {
namespace {

constexpr const char* kMinimal =
    R"({"id":"n1","name":"Node","icon":null,"url":null,"serverHost":null,"allowInsecure":null,"userAgent":null,)"
    R"("ipStrategy":"ipv4","allows":[],"delay":null,"valid":true,"invalidReason":null,"udpSupported":null,)"
    R"("quicSupported":null,"transportCapabilitySource":null,"transportCapabilityVersion":null})";

std::string read_text(std::string_view text) { return testing_forms::from_text<ProxyNode>(text); }
std::string read_value(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return "error: " + value.failure().text();
    auto node = ProxyNode::from_value(*value);
    return node ? node->serialize() : "error: " + node.error();
}

TEST(ProxyNode, MinimalNodeWritesEverySixteenKeysInOrder) {
    const char* minimal = R"({"id":"n1","name":"Node","allows":[],"valid":true})";
    EXPECT_EQ(read_text(minimal), kMinimal);
    EXPECT_EQ(read_value(minimal), kMinimal);
}

TEST(ProxyNode, ReadersAgreeOnTheRecordRules) {
    struct Case {
        std::string text, outcome;
    };
    const std::string with_delay = std::string(kMinimal).replace(std::string(kMinimal).find("\"delay\":null"), 12, "\"delay\":35.0");
    const Case cases[] = {
        {R"({"id":"n1","name":"Node","valid":true})", "error: missing field `allows`"},
        {R"({"name":"Node"})", "error: missing field `id`"},
        {R"({"id":"n1","name":"Node","allows":[],"Valid":true})", "error: missing field `valid`"},
        {R"({"id":"n1","name":"Node","allows":[],"valid":true,"ipStrategy":"IPv4"})",
         "error: unknown variant `IPv4`, expected one of `ipv4`, `auto`, `ipv6`"},
        {R"({"id":"n1","name":"Node","allows":[],"valid":true,"delay":35})", with_delay},
        {R"({"id":"n1","name":"Node","allows":[],"valid":true,"delay":null,"extra":{"x":1}})", kMinimal},
        // An array needs the first twelve members; the last four may be left off.
        {R"(["n1","Node",null,null,null,null,null,"ipv4",[],null,true,null])", kMinimal},
        {R"(["n1","Node",null,null,null,null,null,"ipv4",[],null,true])",
         "error: invalid length 11, expected struct ProxyNode with 16 elements"},
        {R"(["n1","Node",null,null,null,null,null])", "error: invalid length 8, expected struct ProxyNode with 16 elements"},
    };
    for (const auto& c : cases) {
        std::string text_outcome = read_text(c.text);
        // The text reader adds where it stood; the message itself is the same.
        EXPECT_EQ(text_outcome.substr(0, c.outcome.size()), c.outcome) << c.text;
        EXPECT_EQ(read_value(c.text), c.outcome) << c.text;
    }
    EXPECT_EQ(read_text(R"({"id":"a","id":"b","name":"N","allows":[],"valid":true})"),
              "error: duplicate field `id` at line 1 column 14");
    // null is no IP strategy: neither reader takes it for the default.
    const char* null_strategy = R"({"id":"n1","name":"Node","allows":[],"valid":true,"ipStrategy":null})";
    EXPECT_EQ(read_value(null_strategy), "error: invalid type: null, expected string or map");
    EXPECT_EQ(read_text(null_strategy), "error: expected value at line 1 column 64");
}

TEST(ProxyNode, DelayIsWrittenAsAFloatAndNonFiniteAsNull) {
    ProxyNode node;
    node.id = "n";
    node.name = "N";
    node.delay = 120;
    EXPECT_NE(node.serialize().find("\"delay\":120.0,"), std::string::npos);
    node.delay = std::numeric_limits<double>::infinity();
    EXPECT_NE(node.serialize().find("\"delay\":null,"), std::string::npos);
}

TEST(ProxyNode, ListFieldAndValueForm) {
    ProxyNode a;
    a.id = "a";
    a.name = "A";
    a.allows = {"udp"};
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    ProxyNode::serialize_list_field(w, {});
    w.end_object();
    EXPECT_EQ(w.text(), R"({"nodes":[]})");
    json::Value value = a.to_value();
    EXPECT_EQ(value.size(), 16u);
    EXPECT_EQ(value.begin().key(), "allowInsecure");  // the value form sorts its keys
    EXPECT_EQ(ProxyNode::from_value(value).value(), a);
    EXPECT_EQ(ProxyNode::field_from_name("serverHost"), 4u);
    EXPECT_FALSE(ProxyNode::field_from_name("ServerHost"));
}

}  // namespace
}  // namespace pyrrox::runtime_state
