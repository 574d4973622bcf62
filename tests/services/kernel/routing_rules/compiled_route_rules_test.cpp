// The compiled route rules: their order per mode, repeats, and the summary.
#include "services/kernel/routing_rules/compiled_route_rules.h"

#include <gtest/gtest.h>

#include "services/kernel/routing_rules/rule_strings.h"

namespace pyrrox::routing_rules {
namespace {

using runtime_state::KernelRoutingRule;
using runtime_state::RuleOutbound;

// Compiles small rule documents and checks the resulting list by position, since the order is part
// of the result. The helper gives all document rules the same id and sets only lists and outbound;
// port and network are added where a test needs them. The first flag of the compile call selects
// global mode, and the second adds the tun inbound to every rule. Summary lines follow the order
// of the rules.
KernelRoutingRule doc_rule(std::vector<std::string> domain, RuleOutbound outbound, std::vector<std::string> ip = {}) {
    KernelRoutingRule r;
    r.id = "r";
    r.domain = std::move(domain);
    r.ip = std::move(ip);
    r.outbound_tag = outbound;
    return r;
}

TEST(CompiledRouteRules, RuleModeOrdersControlPlaneDocumentGroupsAndCatchAll) {
    auto control = with_service_api_host_rules({"cp.example"});
    auto out = build_kernel_route_rules(false, true, control,
                                        {doc_rule({"domain:a.example"}, RuleOutbound::Blocked),
                                         doc_rule({}, RuleOutbound::Direct, {"10.1.0.0/16"})});
    // Eight is one control plane rule, two document rules, four built-in groups and the catch-all.
    // Stopping here on another count keeps the indexing below in range.
    ASSERT_EQ(out.rules.size(), 8u);
    for (const auto& r : out.rules) EXPECT_EQ(r.inbound, (std::vector<std::string>{"tun-in", "socks-in", "http-in"}));
    EXPECT_EQ(out.rules[0].domain.front(), "domain:" + control.front());
    EXPECT_EQ(out.rules[0].outbound, RuleOutbound::Direct);
    EXPECT_EQ(out.rules[1].domain, (std::vector<std::string>{"domain:a.example"}));
    EXPECT_EQ(out.rules[2].ip, (std::vector<std::string>{"10.1.0.0/16"}));
    ASSERT_EQ(out.rules[3].domain.size(), 13u);
    EXPECT_EQ(out.rules[3].domain.front(), "domain:" + video_site_domains().front());
    EXPECT_EQ(out.rules[3].outbound, RuleOutbound::SelectedProxy);
    EXPECT_EQ(out.rules[4].domain, domestic_set_domains());
    EXPECT_EQ(out.rules[5].domain, foreign_set_domains());
    EXPECT_EQ(out.rules[6].ip, domestic_address_sets());
    // The catch-all has no condition besides its inbounds. Those were checked in the loop above,
    // so they are copied from the rule itself.
    EXPECT_EQ(out.rules[7], (CompiledRouteRule{out.rules[7].inbound, {}, {}, {}, {}, RuleOutbound::SelectedProxy}));
    // One host was given but two domains are counted, as the helper adds a host of its own. A dash
    // stands for a port or network that is not set.
    EXPECT_EQ(out.summary[0], "direct domains=2 ips=0 port=- network=-");
    EXPECT_EQ(out.summary[7], "selected-proxy domains=0 ips=0 port=- network=-");
}

TEST(CompiledRouteRules, GlobalModeKeepsTheControlPlaneRuleAndTheCatchAll) {
    // The document rule is dropped in global mode, and an empty host list makes no control plane
    // rule, which leaves the catch-all alone.
    auto out = build_kernel_route_rules(true, false, {}, {doc_rule({"domain:a.example"}, RuleOutbound::Direct)});
    ASSERT_EQ(out.rules.size(), 1u);
    EXPECT_EQ(out.rules[0].inbound, (std::vector<std::string>{"socks-in", "http-in"}));
    EXPECT_EQ(out.summary, (std::vector<std::string>{"selected-proxy domains=0 ips=0 port=- network=-"}));
    // Even without given hosts the helper returns some, so the control plane rule comes back and
    // the count is 2.
    EXPECT_EQ(build_kernel_route_rules(true, false, with_service_api_host_rules({}), {}).rules.size(), 2u);
}

TEST(CompiledRouteRules, ARuleEqualToABuiltInGroupStaysInPlaceAndTheGroupIsNotRepeated) {
    // The document rule takes over from the equal built-in group: one document rule, three
    // remaining groups and the catch-all make 5. Being equal covers the outbound too, so the
    // blocked variant below removes no group and gives 6. The document rule's id plays no part.
    auto out = build_kernel_route_rules(false, false, {}, {doc_rule(domestic_set_domains(), RuleOutbound::Direct)});
    ASSERT_EQ(out.rules.size(), 5u);
    EXPECT_EQ(out.rules[0].domain, domestic_set_domains());
    EXPECT_EQ(out.rules[1].domain.size(), 13u);
    EXPECT_EQ(out.rules[2].domain, foreign_set_domains());
    // The same lists with another outbound are another rule.
    EXPECT_EQ(build_kernel_route_rules(false, false, {}, {doc_rule(domestic_set_domains(), RuleOutbound::Blocked)})
                  .rules.size(),
              6u);
}

TEST(CompiledRouteRules, SummaryDescribesTheFirstTenRules) {
    std::vector<KernelRoutingRule> rules;
    for (int i = 0; i < 25; ++i) {
        auto r = doc_rule({"domain:h" + std::to_string(i) + ".example"}, RuleOutbound::Blocked);
        if (i == 1) r.port = "443";
        if (i == 2) r.network = "udp";
        rules.push_back(r);
    }
    auto out = build_kernel_route_rules(false, false, {}, rules);
    EXPECT_EQ(out.rules.size(), 30u);
    ASSERT_EQ(out.summary.size(), 10u);
    EXPECT_EQ(out.summary[1], "blocked domains=1 ips=0 port=443 network=-");
    EXPECT_EQ(out.summary[2], "blocked domains=1 ips=0 port=- network=udp");
}

}  // namespace
}  // namespace pyrrox::routing_rules
