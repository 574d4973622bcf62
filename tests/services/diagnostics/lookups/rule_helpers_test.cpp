// The rule helpers of the kernel configuration checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/lookups/rule_helpers.h"

namespace pyrrox::diagnostic_lookups {
namespace rule_helpers_test {

using json::Value;
using Texts = std::vector<std::string>;

// A text that does not parse marks the test as failed and yields a null value. This matters for
// the many cases that expect false, which a null would otherwise satisfy unnoticed.
Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Value();
}

TEST(DiagnosticRuleHelpers, StringListsTakeStringsOnly) {
    // A bare string counts as a list of one, and an empty string is kept. Strings inside nested
    // arrays or objects are not collected, so the second row's first case keeps just its last
    // element.
    const std::pair<const char*, Texts> cases[] = {
        {R"(["a",5,null,"b"])", {"a", "b"}}, {R"("one")", {"one"}}, {R"("")", {""}},
        {R"([["a"],{"x":"b"},true,""])", {""}}, {"[]", {}}, {"5", {}}, {"null", {}}, {"true", {}},
        {R"({"a":"b"})", {}},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(json_string_list(parsed(value)), expected) << value;
}

TEST(DiagnosticRuleHelpers, CaseIsIgnoredInAsciiLettersOnly) {
    struct Case {
        const char* rule;
        const char* key;
        const char* needle;
        bool expected;
    };
    // Whole entries are compared and no white space is trimmed. The key has to match in case,
    // unlike the value. An empty list does not contain the empty string, but a list holding ""
    // does. The number 5 is not the text "5", and a rule wrapped in an array is not looked into.
    const Case cases[] = {
        {R"({"ip":["GEOIP:CN"]})", "ip", "geoip:cn", true},
        {R"({"ip":"GeoIP:cn"})", "ip", "geoip:cn", true},
        {R"({"ip":["GEOIP:CN "]})", "ip", "geoip:cn", false},
        {R"({"ip":[" geoip:cn"]})", "ip", "geoip:cn", false},
        // É and é: the same letter in another case, outside ASCII.
        {R"({"ip":["caf\u00C9"]})", "ip", "caf\u00E9", false},
        {R"({"ip":["caf\u00E9"]})", "ip", "CAF\u00E9", true},
        {R"({"ip":["geoip:cn"]})", "IP", "geoip:cn", false},
        {R"({"ip":[5,"x",null]})", "ip", "5", false},
        {R"({"ip":[]})", "ip", "", false},
        {R"({"ip":[""]})", "ip", "", true},
        {R"([{"ip":["geoip:cn"]}])", "ip", "geoip:cn", false},
        {"null", "ip", "geoip:cn", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rule_list_contains_ignore_case(parsed(c.rule), c.key, c.needle), c.expected)
            << c.rule << " " << c.key << " " << c.needle;
    }
}

TEST(DiagnosticRuleHelpers, RuleSetNamesAreExactAndNotInvertedOrLogical) {
    // Only the boolean true inverts a rule, so "true" and 1 leave it counting, and only the exact
    // word "logical" rules it out. The key read here is ruleSet; rule_set belongs to
    // rule_uses_rule_set, tested further down.
    const std::pair<const char*, bool> cases[] = {
        {R"({"ruleSet":["program-proxy"]})", true},
        {R"({"ruleSet":"program-proxy"})", true},
        {R"({"ruleSet":["Program-Proxy"]})", false},
        {R"({"ruleSet":["program-proxy "]})", false},
        {R"({"ruleSet":["program-proxy"],"invert":true})", false},
        {R"({"ruleSet":["program-proxy"],"invert":"true"})", true},
        {R"({"ruleSet":["program-proxy"],"invert":1})", true},
        {R"({"ruleSet":["program-proxy"],"invert":false})", true},
        {R"({"ruleSet":["program-proxy"],"type":"logical"})", false},
        {R"({"ruleSet":["program-proxy"],"type":"Logical"})", true},
        {R"({"ruleSet":[],"type":"default"})", false},
        {R"({"rule_set":["program-proxy"]})", false},
        {R"(["program-proxy"])", false}, {"null", false},
    };
    for (const auto& [rule, expected] : cases) EXPECT_EQ(rule_names_rule_set(parsed(rule), "program-proxy"), expected) << rule;
}

TEST(DiagnosticRuleHelpers, DnsInToProxyRules) {
    // Both tags ignore case but are not trimmed. The inbound tag may be a string or a list, while
    // the outbound tag has to be a string. Unlike the rule set test above, invert and a logical
    // type make no difference here.
    const std::pair<const char*, bool> cases[] = {
        {R"({"outboundTag":"selected-proxy","inboundTag":["dns-in"]})", true},
        {R"({"outboundTag":"Selected-Proxy","inboundTag":"DNS-IN"})", true},
        {R"({"outboundTag":"selected-proxy","inboundTag":["tun-in","Dns-In"],"invert":true,"type":"logical"})", true},
        {R"({"outboundTag":"selected-proxy","inboundTag":["dns-in "]})", false},
        {R"({"outboundTag":["selected-proxy"],"inboundTag":["dns-in"]})", false},
        {R"({"inboundTag":["dns-in"]})", false},
        {R"({"outboundTag":"direct","inboundTag":["dns-in"]})", false},
        {R"({"outboundTag":"selected-proxy"})", false},
        {"null", false},
    };
    for (const auto& [rule, expected] : cases) EXPECT_EQ(is_dns_in_to_proxy_rule(parsed(rule)), expected) << rule;
}

TEST(DiagnosticRuleHelpers, LocalCidrsEachInTheirOwnText) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"ip":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16"]})", true},
        {R"({"ip":["geoip:private","169.254.0.0/16","127.0.0.0/8","fc00::/7","192.168.0.0/16","172.16.0.0/12","10.0.0.0/8"]})",
         true},
        {R"({"ip":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8"]})", false},
        {R"({"ip":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","169.254.0.0/16"]})", false},
        {R"({"ip":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/17"]})", false},
        {R"({"ip":["010.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","169.254.0.0/16"]})", false},
        {R"({"ip":["geoip:private"]})", false}, {R"({"ip":[]})", false}, {"{}", false}, {"null", false},
    };
    for (const auto& [rule, expected] : cases) EXPECT_EQ(covers_local_cidrs(parsed(rule)), expected) << rule;
}

TEST(DiagnosticRuleHelpers, RuleSetUseLooksIntoNestedLogicalRules) {
    // A match counts even on an inverted rule. Children are visited only when the type is exactly
    // "logical" and rules is an array. In the third case the search passes through two logical
    // rules and finds the name in the second child; in the fourth the inner type "default" ends
    // the search before that.
    const std::pair<const char*, bool> cases[] = {
        {R"({"rule_set":"program-proxy"})", true},
        {R"({"rule_set":["a","program-proxy"],"invert":true})", true},
        {R"({"type":"logical","rules":[{"type":"logical","rules":[{"x":1},{"rule_set":["program-proxy"]}]}]})", true},
        {R"({"type":"logical","rules":[{"type":"default","rules":[{"rule_set":["program-proxy"]}]}]})", false},
        {R"({"type":"Logical","rules":[{"rule_set":["program-proxy"]}]})", false},
        {R"({"type":"logical","rules":{"rule_set":["program-proxy"]}})", false},
        {R"({"type":"logical","rules":[["program-proxy"],"program-proxy",null]})", false},
        {R"({"rule_set":["PROGRAM-PROXY"]})", false},
        {R"({"ruleSet":["program-proxy"]})", false},
        {"null", false},
    };
    for (const auto& [rule, expected] : cases) EXPECT_EQ(rule_uses_rule_set(parsed(rule), "program-proxy"), expected) << rule;

    // Nesting far deeper than any parsed document reaches no call stack.
    Value deep = {{"rule_set", "program-proxy"}};
    // Each pass wraps the former value in one more logical rule, which leaves the single rule_set
    // under 100000 levels.
    for (int i = 0; i < 100000; ++i) deep = {{"type", "logical"}, {"rules", Value::array({std::move(deep)})}};
    // A true answer needs the search to reach the innermost rule, and the false one below needs it
    // to get there and end without a match.
    EXPECT_TRUE(rule_uses_rule_set(deep, "program-proxy"));
    EXPECT_FALSE(rule_uses_rule_set(deep, "program-blocked"));
}

TEST(DiagnosticRuleHelpers, StringOrUnsignedTexts) {
    // Strings are kept as they are, empty ones too, and non-negative integers become decimal text
    // up to 18446744073709551615, the largest 64-bit value. Negative numbers, fractions and even
    // 1.0 are dropped. Unlike json_string_list, a bare string or number outside an array gives
    // nothing.
    const std::pair<Value, Texts> cases[] = {
        {parsed(R"([53,"443",-1,1.5,true])"), {"53", "443"}},
        {parsed("[0]"), {"0"}},
        {parsed("[]"), {}},
        {parsed(R"([1.0,null,[1],{"a":1},"",18446744073709551615])"), {"", "18446744073709551615"}},
        // Held signed or unsigned, a non-negative integer is one.
        {Value::array({Value(std::int64_t{7}), Value(std::uint64_t{8}), Value(std::int64_t{-9})}), {"7", "8"}},
        {parsed(R"("53")"), {}}, {parsed("53"), {}}, {parsed(R"({"a":53})"), {}},
    };
    for (const auto& [array, expected] : cases) EXPECT_EQ(string_or_uint_texts(array), expected) << array.dump();
}

TEST(DiagnosticRuleHelpers, HttpsDnsServerSchemes) {
    const std::pair<const char*, bool> cases[] = {
        {"https://dns.example/dns-query", true}, {"HTTPS://dns.example", true},
        {"  https+local://1.1.1.1/dns-query", true}, {"Https+Local://x", true}, {"https://", true},
        {"\xE3\x80\x80https://x\xC2\x85", true},
        {"https:/dns.example", false}, {"tls://dns.example", false}, {"h3://dns.example", false},
        {"dns.example", false}, {"", false}, {" https ://x", false}, {"https+loca://x", false},
        {"xhttps://x", false}, {"\xE2\x80\x8Bhttps://x", false}, {"tls://x?u=https://y", false},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(is_https_dns_server_url(address), expected) << ::testing::PrintToString(std::string(address));
    }
}

}  // namespace rule_helpers_test
}  // namespace pyrrox::diagnostic_lookups
