// The kernel's route rules: their order in every mode, each compiled rule in
// kernel form, and rules narrowed or dropped rather than widened.
#include "services/program_routing/kernel_config/route_rules.h"

#include <gtest/gtest.h>

#include "services/kernel/routing_rules/rule_strings.h"

namespace pyrrox::kernel_config {
namespace {

using routing_rules::CompiledRouteRule;
using routing_rules::RuleDrop;
using runtime_state::RuleOutbound;

// Checks how the route rules are put together for TUN or proxy use, global or rule mode, and a
// node with or without UDP. assemble_route_rules places the compiled rules among the built-in ones
// and reports which rule sets it refers to and what it had to drop; convert_compiled_route_rule
// turns a single compiled rule into kernel form. The kernel takes the first rule that matches, so
// order is tested first, through short labels, and the exact JSON afterwards by index. Those
// indexes follow from the label order, so a new rule in the sequence shifts them.
const routing_rules::ShippedRuleSets kAllShipped{"geoip-cn", "geosite-cn", "geosite-geolocation-!cn",
                                                 "geosite-geolocation-cn", "geosite-tld-cn"};

// The checks run from the most telling member to the least. A reject rule has no outbound and is
// known as a program rule by its logical type or by serving tun-in alone; whatever is left counts
// as compiled.
std::string label(const json::Value& rule) {
    std::string action = rule.value("action", "");
    if (action == "hijack-dns") return "hijack";
    if (action == "sniff") return "sniff";
    std::string outbound = rule.value("outbound", "");
    // The braces build an array of one element, the form inbound has in the rules. A rule shared
    // with the proxy inbounds therefore does not count as TUN only.
    bool tun_only = rule.contains("inbound") && rule["inbound"] == json::Value{"tun-in"};
    if (outbound == "direct-lan") return tun_only ? "tun-lan" : "proxy-lan";
    if (outbound == "blocked-quic") return "quic";
    if (rule.value("type", "") == "logical" || tun_only) return "program";
    return "compiled:" + outbound;
}

std::vector<std::string> labels(const json::Value& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(label(r));
    return out;
}

KernelConfigInputs route_inputs() {
    KernelConfigInputs in;
    in.shipped_rule_sets = kAllShipped;
    return in;
}

TEST(RouteRules, OrderForEveryConnectionTypeModeAndUdpCapability) {
    // Six compiled rules exist in rule mode when the inputs add none of their own.
    const std::vector<std::string> rule_mode_compiled{"compiled:direct", "compiled:selected-proxy", "compiled:direct",
                                                      "compiled:selected-proxy", "compiled:direct",
                                                      "compiled:selected-proxy"};
    struct Case {
        bool tun, global, udp;
        std::vector<std::string> order;
    };
    auto join = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The quic rule appears exactly when the node has no UDP. In TUN the first compiled rule moves
    // ahead of tun-lan and the program rules, so that program rules cannot capture its traffic;
    // this is why the rule mode tails begin at the second compiled rule. Global mode has four
    // program rules, one more than rule mode, because traffic with program routing off needs its
    // own way to the proxy.
    const std::vector<Case> cases{
        {false, true, true, {"proxy-lan", "compiled:direct", "compiled:selected-proxy"}},
        {false, true, false, {"proxy-lan", "quic", "compiled:direct", "compiled:selected-proxy"}},
        {false, false, true, join({"proxy-lan"}, rule_mode_compiled)},
        {false, false, false, join({"proxy-lan", "quic"}, rule_mode_compiled)},
        {true, true, true,
         {"proxy-lan", "hijack", "sniff", "compiled:direct", "tun-lan", "program", "program", "program", "program",
          "compiled:selected-proxy"}},
        {true, true, false,
         {"proxy-lan", "quic", "hijack", "sniff", "compiled:direct", "tun-lan", "program", "program", "program",
          "program", "compiled:selected-proxy"}},
        {true, false, true,
         join({"proxy-lan", "hijack", "sniff", "compiled:direct", "tun-lan", "program", "program", "program"},
              {rule_mode_compiled.begin() + 1, rule_mode_compiled.end()})},
        {true, false, false,
         join({"proxy-lan", "quic", "hijack", "sniff", "compiled:direct", "tun-lan", "program", "program", "program"},
              {rule_mode_compiled.begin() + 1, rule_mode_compiled.end()})},
    };
    for (const auto& c : cases) {
        auto out = assemble_route_rules(c.tun, c.global, c.udp, route_inputs());
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(labels(out->rules), c.order) << "tun=" << c.tun << " global=" << c.global << " udp=" << c.udp;
        // Program settings are resolved for TUN alone; in proxy use the value stays unset.
        EXPECT_EQ(out->program_routing.has_value(), c.tun);
        EXPECT_TRUE(out->drops.empty());
    }
}

TEST(RouteRules, FixedRulesInKernelForm) {
    auto in = route_inputs();
    in.local_network_exclusions = {"192.168.1.0/24", "  ", "10.0.0.0/8"};
    auto out = assemble_route_rules(true, true, false, in);
    ASSERT_TRUE(out);
    const auto& r = out->rules;
    const std::string private_list =
        R"(["10.0.0.0/8","127.0.0.0/8","169.254.0.0/16","172.16.0.0/12","192.168.0.0/16","192.168.1.0/24"])";
    EXPECT_EQ(r[0].dump(), R"({"action":"route","inbound":["socks-in","http-in"],"ip_cidr":)" + private_list +
                               R"(,"outbound":"direct-lan"})");
    EXPECT_EQ(r[1].dump(),
              R"({"action":"route","inbound":["socks-in","http-in"],"network":"udp","outbound":"blocked-quic","port":[443]})");
    EXPECT_EQ(r[2].dump(), R"({"action":"hijack-dns","inbound":["tun-in"],"port":[53]})");
    EXPECT_EQ(r[3].dump(), R"({"action":"sniff","inbound":["tun-in"]})");
    EXPECT_EQ(r[4]["domain_suffix"], json::Value{routing_rules::service_api_host()});
    // The TUN rule takes the same list with three IPv6 ranges after it; cutting the closing
    // bracket lets them be appended. The rule for the proxy inbounds has no IPv6 ranges.
    EXPECT_EQ(r[5]["ip_cidr"].dump(), private_list.substr(0, private_list.size() - 1) +
                                          R"(,"::1/128","fc00::/7","fe80::/10"])");
    EXPECT_EQ(r[5]["inbound"], json::Value{"tun-in"});
    EXPECT_EQ(private_address_list({}), (std::vector<std::string>{"10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16",
                                                                  "172.16.0.0/12", "192.168.0.0/16"}));
}

TEST(RouteRules, ProgramRulesFollowTheModeAndWhetherProgramRoutingIsOn) {
    // The mode test depends on the state the rules are built in. Built on, off means exactly
    // program_off; built off, it means anything but program_on. A mode with some other name thus
    // leaves the traffic in the state the configuration started with.
    const std::string on_global = R"({"action":"route","mode":"and","outbound":"selected-proxy","rules":[{"inbound":["tun-in"]},{"clash_mode":"program_off"}],"type":"logical"})";
    const std::string off_global = R"({"action":"route","mode":"and","outbound":"selected-proxy","rules":[{"inbound":["tun-in"]},{"clash_mode":"program_on","invert":true}],"type":"logical"})";
    const std::string off_rule_blocked = R"({"action":"reject","mode":"and","rules":[{"inbound":["tun-in"]},{"clash_mode":"program_on"},{"rule_set":["program-blocked"]}],"type":"logical"})";
    const std::string on_rule_direct = R"({"action":"route","mode":"and","outbound":"direct","rules":[{"inbound":["tun-in"]},{"clash_mode":"program_off","invert":true}],"type":"logical"})";

    auto in = route_inputs();
    auto global_off = assemble_route_rules(true, true, true, in);
    ASSERT_TRUE(global_off);
    EXPECT_FALSE(global_off->program_routing_on);
    // With UDP there is no quic rule, so the program rules start at index 5. This first one takes
    // all TUN traffic while program routing is off, which is why the three after it need no mode
    // condition.
    EXPECT_EQ(global_off->rules[5].dump(), off_global);
    EXPECT_EQ(global_off->rules[6].dump(), R"({"action":"reject","inbound":["tun-in"],"rule_set":["program-blocked"]})");
    EXPECT_EQ(global_off->rules[7].dump(),
              R"({"action":"route","inbound":["tun-in"],"outbound":"selected-proxy","rule_set":["program-proxy"]})");
    EXPECT_EQ(global_off->rules[8].dump(), R"({"action":"route","inbound":["tun-in"],"outbound":"direct"})");

    // The rule source decides over the saved settings when it is present.
    in.program_routing = program_routing::ProgramRoutingSettings{false, program_routing::ProgramRuleAction::Direct, {}};
    // The settings say off and the source says on, so the result shows which of the two was
    // followed.
    in.program_rule_source = ProgramRuleSourceEndpoint{"t", "c", 1, true};
    auto global_on = assemble_route_rules(true, true, true, in);
    ASSERT_TRUE(global_on);
    EXPECT_TRUE(global_on->program_routing_on);
    EXPECT_EQ(global_on->rules[5].dump(), on_global);
    auto rule_on = assemble_route_rules(true, false, true, in);
    ASSERT_TRUE(rule_on);
    // Rule mode has no catch-all for the off state, so its program rules carry the mode condition
    // themselves. When routing is off they do not match, and traffic goes on to the compiled
    // rules.
    EXPECT_EQ(rule_on->rules[7].dump(), on_rule_direct);

    // The same conflict the other way round: settings on, source off.
    in.program_routing->enabled = true;
    in.program_rule_source->program_routing_on = false;
    auto rule_off = assemble_route_rules(true, false, true, in);
    ASSERT_TRUE(rule_off);
    EXPECT_FALSE(rule_off->program_routing_on);
    EXPECT_EQ(rule_off->rules[5].dump(), off_rule_blocked);
}

TEST(RouteRules, RefusedProgramSettingsFailOnlyInTun) {
    auto in = route_inputs();
    in.program_routing = program_routing::ProgramRoutingSettings{true, program_routing::ProgramRuleAction::Direct, {}};
    // With 501 rules the settings are refused as a whole. The proxy build below succeeds with the
    // same inputs because it does not use them.
    in.program_routing->rules.resize(501);
    auto tun = assemble_route_rules(true, false, true, in);
    ASSERT_FALSE(tun);
    EXPECT_EQ(tun.error(), "program_rules_invalid_settings");
    EXPECT_TRUE(assemble_route_rules(false, false, true, in));
}

TEST(RouteRules, CompiledRuleConversionTable) {
    // The prefix full is known in any case and its value keeps its spelling, so Host1 and host1
    // both stay. An unknown prefix, as in foo:host2, is cut off and the rest becomes a suffix.
    // Rule set names keep their case, so geosite:CN asks for a set that is not shipped. The two
    // spellings of private part ways: one becomes ip_is_private, the other a rule set. In the
    // ports, +22 is read as 22, and empty items are skipped without a drop.
    CompiledRouteRule rule{{"socks-in"},
                           {"full:Host1", "FULL:host1", "domain:host1", "ext:geosite:cn", "geosite:geosite:cn",
                            "geosite:CN", ":host2", "full :host3", "foo:host2", "geosite:", "full:   "},
                           {"geoip:PRIVATE", "geoip: private", "GEOIP:cn", " ", "2001:db8::/32"},
                           "80, 443,8000:9000,,abc,+22,65536",
                           "tcp, udp",
                           RuleOutbound::Direct};
    std::set<std::string> referenced;
    std::vector<RuleDrop> drops;
    auto out = convert_compiled_route_rule(rule, referenced, {"geosite-cn", "geoip-private"}, 4, drops);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->dump(),
              R"({"action":"route","domain":["Host1","host1"],"domain_suffix":["host1","host2","host3","host2"],)"
              R"("inbound":["socks-in"],"ip_cidr":["2001:db8::/32"],"ip_is_private":true,"network":["tcp","udp"],)"
              R"("outbound":"direct","port":[80,443,22],"port_range":["8000:9000"],)"
              R"("rule_set":["geosite-cn","geosite-cn","geoip-private"]})");
    // The rule repeats geosite-cn because two entries lead to it, but the collected names are a
    // set and hold it once.
    EXPECT_EQ(referenced, (std::set<std::string>{"geoip-private", "geosite-cn"}));
    std::vector<std::string> described;
    for (const auto& d : drops) described.push_back(d.describe());
    // Drops follow the order of the entries, domains before addresses before ports, and quote each
    // entry as it was written.
    EXPECT_EQ(described, (std::vector<std::string>{
                             R"(compiled rule 4: "geosite:CN": rule set not shipped)",
                             R"(compiled rule 4: "geosite:": empty value)",
                             R"(compiled rule 4: "full:   ": empty value)",
                             R"(compiled rule 4: "GEOIP:cn": invalid address range)",
                             R"(compiled rule 4: "abc": invalid port range)",
                             R"(compiled rule 4: "65536": invalid port range)",
                         }));

    std::vector<RuleDrop> none;
    // One network is written as a plain string, where two make an array. Members without values
    // are left out.
    auto single = convert_compiled_route_rule({{}, {}, {}, std::nullopt, "tcp", RuleOutbound::Blocked}, referenced,
                                              {}, 1, none);
    EXPECT_EQ(single->dump(), R"({"action":"route","network":"tcp","outbound":"blocked"})");
    // A rule that never had a destination condition is a deliberate catch-all and is kept, unlike
    // the next two.
    auto catch_all = convert_compiled_route_rule({{"tun-in"}, {}, {}, {}, {}, RuleOutbound::SelectedProxy},
                                                 referenced, {}, 1, none);
    EXPECT_EQ(catch_all->dump(), R"({"action":"route","inbound":["tun-in"],"outbound":"selected-proxy"})");
    // Here a condition was given but nothing usable remains. Without it the rule would match all
    // traffic, so no rule is returned.
    EXPECT_FALSE(convert_compiled_route_rule({{}, {}, {}, std::nullopt, " , ", RuleOutbound::Direct}, referenced, {},
                                             2, none));
    // A range is written with a colon; the hyphen makes this entry invalid, and it was the rule's
    // only condition.
    EXPECT_FALSE(convert_compiled_route_rule({{}, {}, {}, "1000-2000", std::nullopt, RuleOutbound::Blocked},
                                             referenced, {}, 3, none));
    // The list is shared by the four calls above, and the two kept rules have nothing to report.
    // The blank network accounts for one reason, the port for two: its own and the loss of the
    // rule.
    EXPECT_EQ(none.size(), 3u);
}

TEST(RouteRules, BuiltInGroupsWithoutTheirRuleSetsAreNarrowedOrDroppedWithReasons) {
    auto without = route_inputs();
    without.shipped_rule_sets = {};
    auto out = assemble_route_rules(false, false, true, without);
    ASSERT_TRUE(out);
    // Compiled rules 3 and 4 lived on rule sets alone and are gone. Rule 5 loses geoip:cn but
    // keeps its private address condition, so it now stands at index 3.
    EXPECT_EQ(labels(out->rules), (std::vector<std::string>{"proxy-lan", "compiled:direct", "compiled:selected-proxy",
                                                            "compiled:direct", "compiled:selected-proxy"}));
    EXPECT_EQ(out->rules[3].dump(),
              R"({"action":"route","inbound":["socks-in","http-in"],"ip_is_private":true,"outbound":"direct"})");
    EXPECT_TRUE(out->referenced_rule_sets.empty());
    std::vector<std::string> described;
    for (const auto& d : out->drops) described.push_back(d.describe());
    // The numbers count compiled rules and not the rules that come out, so the geoip:cn entry is
    // still reported under 5 after two rules were dropped. A lost rule has its own line after
    // those of its entries.
    EXPECT_EQ(described, (std::vector<std::string>{
                             R"(compiled rule 3: "geosite:cn": rule set not shipped)",
                             R"(compiled rule 3: "geosite:geolocation-cn": rule set not shipped)",
                             R"(compiled rule 3: "geosite:tld-cn": rule set not shipped)",
                             "compiled rule 3: no usable destination condition",
                             R"(compiled rule 4: "geosite:geolocation-!cn": rule set not shipped)",
                             "compiled rule 4: no usable destination condition",
                             R"(compiled rule 5: "geoip:cn": rule set not shipped)",
                         }));

    auto with = assemble_route_rules(false, false, true, route_inputs());
    ASSERT_TRUE(with);
    // With everything shipped, the groups together refer to all five sets and to no other, so a
    // set that no group uses would show up here.
    EXPECT_EQ(with->referenced_rule_sets, (std::set<std::string>(kAllShipped.begin(), kAllShipped.end())));
    EXPECT_EQ(with->rules[3]["rule_set"].dump(), R"(["geosite-cn","geosite-geolocation-cn","geosite-tld-cn"])");
    // The private address condition and the rule set stand in the same rule, which is what lets it
    // survive above without the set.
    EXPECT_EQ(with->rules[5].dump(), R"({"action":"route","inbound":["socks-in","http-in"],"ip_is_private":true,)"
                                     R"("outbound":"direct","rule_set":["geoip-cn"]})");
}

}  // namespace
}  // namespace pyrrox::kernel_config
