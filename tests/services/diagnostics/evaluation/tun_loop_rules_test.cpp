// The TUN-loop rule predicates: which rules apply to tun-in, the catch-all
// fallbacks, the node entry's direct rules and the direct rules that would
// bypass the selected proxy.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/evaluation/tun_loop_rules.h"

namespace pyrrox::diagnostic_evaluation {
namespace tun_loop_rules_test {

using json::Value;
using testing::parsed;
using Texts = std::vector<std::string>;
using Positions = std::vector<std::uint64_t>;

std::vector<Value> rules_of(const char* text) { return parsed(text).get<std::vector<Value>>(); }

TEST(EvaluationTunLoopRules, FallbackRulesAreCatchAllsOnTunIn) {
    const auto rules = rules_of(R"([
      "selected-proxy",
      {"outboundTag":"Selected-Proxy"},
      {"outboundTag":"selected-proxy","port":""},
      {"outboundTag":"selected-proxy","port":443,"network":["tcp"]},
      {"outboundTag":"selected-proxy","domain":[],"ip":[5]},
      {"outboundTag":"selected-proxy","inboundTag":["socks-in"]},
      {"outboundTag":"selected-proxy","inboundTag":["socks-in","TUN-IN"]},
      {"outboundTag":"selected-proxy","inboundTag":[1,2]},
      {"outboundTag":"selected-proxy","inboundTag":"socks-in"},
      {"outboundTag":"selected-proxy","ip":["0.0.0.0/0"]},
      {"outboundTag":"selected-proxy","network":"tcp,udp"},
      {"outboundTag":" selected-proxy"}
    ])");
    EXPECT_EQ(collect_tun_in_fallback_rule_indices(rules), (Positions{1, 3, 4, 6, 7, 8}));
    EXPECT_TRUE(rule_applies_to_tun_in(parsed(R"("socks-in")")));
    EXPECT_TRUE(rule_applies_to_tun_in(parsed(R"({"inboundTag":[]})")));
    EXPECT_FALSE(rule_applies_to_tun_in(parsed(R"({"inboundTag":["tun-in "]})")));
}

TEST(EvaluationTunLoopRules, DomainsNormaliseWithoutOtherPrefixes) {
    const std::pair<const char*, const char*> cases[] = {
        {"full:", ""},
        {" Domain:Node.EXAMPLE.net.. ", "node.example.net"},
        {"FULL:node.example.net", "node.example.net"},
        {"full:domain:node.example.net", "domain:node.example.net"},
        {"keyword:node", "keyword:node"},
        {"node.example.net.", "node.example.net"},
        {"...", ""},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(normalize_rule_domain(text), normalized) << text;
}

TEST(EvaluationTunLoopRules, NodeEntryRulesMatchTheTargetOrItsHostCidr) {
    struct Case {
        const char* rule;
        Texts ips;
        Texts domains;
        bool matches;
    };
    const Case cases[] = {
        {R"({"ip":["192.0.2.1/32"]})", {" 192.0.2.1 "}, {}, true},
        {R"({"ip":[" 192.0.2.1 "]})", {"192.0.2.1"}, {}, true},
        {R"({"ip":["192.0.2.1/24"]})", {"192.0.2.1"}, {}, false},
        {R"({"ip":["2001:db8::1/128"]})", {"2001:0DB8:0:0::0001"}, {}, true},
        {R"({"ip":["2001:DB8:0::1"]})", {"2001:db8:0::1"}, {}, true},
        {R"({"ip":["2001:db8::1/128"]})", {"[2001:db8::1]"}, {}, false},
        {R"({"ip":["192.0.2.1/32"]})", {"192.0.2.01"}, {}, false},
        {R"({"ip":"192.0.2.1"})", {"192.0.2.1"}, {}, false},
        {R"({"domain":["full:node.example.net"]})", {}, {"Node.Example.NET."}, true},
        {R"({"domain":["domain:node.example.net"]})", {}, {"Node.Example.NET."}, true},
        {R"({"domain":["keyword:node.example.net"]})", {}, {"node.example.net"}, false},
        {R"({"domain":["regexp:node.example.net"]})", {}, {"node.example.net"}, false},
        {R"({"domain":["node.example.net"],"ip":["198.51.100.7"]})", {"192.0.2.1"}, {"other.example"}, false},
        {R"(["node.example.net"])", {"node.example.net"}, {"node.example.net"}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rule_matches_node_entry(parsed(c.rule), c.ips, c.domains), c.matches) << c.rule;
    }
    const auto rules = rules_of(R"([
      {"outboundTag":"DIRECT","ip":["192.0.2.1/32"]},
      {"outboundTag":"direct","ip":["192.0.2.1/32"],"inboundTag":["socks-in"]},
      {"outboundTag":"selected-proxy","ip":["192.0.2.1/32"]},
      {"outboundTag":"direct","domain":["full:node.example.net"],"inboundTag":["tun-in"]}
    ])");
    EXPECT_EQ(collect_node_entry_direct_rule_indices(rules, Texts{"192.0.2.1"}, Texts{"node.example.net"}),
              (Positions{0, 3}));
}

TEST(EvaluationTunLoopRules, UnexpectedDirectRulesByConditionAndMode) {
    const auto rules = rules_of(R"([
      42,
      {"outboundTag":"direct","ip":["192.0.2.1/32"]},
      {"outboundTag":"direct","ip":["192.168.0.0/16"]},
      {"outboundTag":"direct","ip":["192.168.1.0/24"]},
      {"outboundTag":"direct","domain":["GeoSite:CN"]},
      {"outboundTag":"direct","ip":["geoip:private"]},
      {"outboundTag":"direct","domain":["geosite:geolocation-!cn"]},
      {"outboundTag":"direct","domain":["other.example","full:Control.Example."]},
      {"outboundTag":"direct","domain":["geosite:cn"],"inboundTag":["socks-in"]},
      {"outboundTag":"direct-lan","ip":["203.0.113.0/24"]}
    ])");
    const Texts ips = {"192.0.2.1"};
    const Texts control = {"control.example"};
    auto indices = [&](const char* runtime) {
        Positions positions;
        for (const Value& entry : collect_unexpected_direct_rules(rules, ips, Texts{}, control, parsed(runtime))) {
            EXPECT_EQ(entry["rule"], rules[entry["index"].get<std::size_t>()]);
            positions.push_back(entry["index"].get<std::uint64_t>());
        }
        return positions;
    };
    EXPECT_EQ(indices(R"({"proxyMode":"rule"})"), (Positions{3, 6}));
    EXPECT_EQ(indices("null"), (Positions{3, 6}));
    EXPECT_EQ(indices(R"({"proxyMode":"GLOBAL"})"), (Positions{3, 4, 5, 6}));
    EXPECT_EQ(indices(R"({"proxyMode":" global"})"), (Positions{3, 6}));

    EXPECT_FALSE(is_smart_direct_rule(parsed(R"({"domain":[" geosite:cn"]})")));
    EXPECT_TRUE(is_smart_direct_rule(parsed(R"({"ip":["GEOIP:CN"]})")));
    EXPECT_TRUE(is_smart_direct_rule(parsed(R"({"domain":["geosite:private"]})")));
    EXPECT_FALSE(is_smart_direct_rule(parsed(R"(["geosite:cn"])")));
    const Value entry = collect_unexpected_direct_rules(rules, ips, Texts{}, control, Value())[0];
    EXPECT_EQ(entry, parsed(R"({"index":3,"rule":{"outboundTag":"direct","ip":["192.168.1.0/24"]}})"));
}

}  // namespace tun_loop_rules_test
}  // namespace pyrrox::diagnostic_evaluation
