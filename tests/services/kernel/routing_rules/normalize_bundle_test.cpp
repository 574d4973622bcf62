// Normalising a routing-rules document: the Part's normal form, and the rule
// that no rule ever ends up wider than written nor carries what the kernel
// refuses.
#include "services/kernel/routing_rules/routing_rule_bundle.h"

#include <gtest/gtest.h>

namespace pyrrox::routing_rules {
namespace {

// Builds a rule from just the conditions a case needs; fields not set here, such as enabled, keep
// their defaults. Texts go in exactly as given, so blanks, duplicates and mixed case reach the
// normaliser, and a port or network left at nullopt means the condition was never written, which
// is not the same as one written as blank.
KernelRoutingRule rule(std::string id, std::vector<std::string> domain, std::vector<std::string> ip = {},
                       std::optional<std::string> port = std::nullopt,
                       std::optional<std::string> network = std::nullopt,
                       RuleOutbound outbound = RuleOutbound::Direct) {
    KernelRoutingRule r;
    r.id = std::move(id);
    r.domain = std::move(domain);
    r.ip = std::move(ip);
    r.port = std::move(port);
    r.network = std::move(network);
    r.outbound_tag = outbound;
    return r;
}

// Takes the rules by value and moves them on, so a case's own list is not changed by the
// normaliser. The fixed version lets a test see that the version passes through.
NormalizedBundle normalize(std::vector<KernelRoutingRule> rules) {
    RoutingRuleBundle bundle;
    bundle.version = "v1";
    bundle.rules = std::move(rules);
    return normalize_routing_rule_bundle(std::move(bundle));
}

// Keeps the order of the drops, so comparing the result with a list also pins the order in which
// they are reported.
std::vector<std::string> described(const std::vector<RuleDrop>& drops) {
    std::vector<std::string> out;
    for (const auto& d : drops) out.push_back(d.describe());
    return out;
}

TEST(NormalizeBundle, NormalFormOfTheRulesThatStay) {
    auto disabled = rule("off", {"a.example"});
    disabled.enabled = false;
    // In r1, " b.example" and "b.example " trim to one value while "B.example" stays apart,
    // because case is kept. Sorting by bytes then puts "domain:B.example" before
    // "domain:b.example" (0x42 before 0x62), and both before "full:A.example".
    auto out = normalize({
        rule(" r1 ", {" b.example", "full:A.example", "  ", "b.example ", "B.example"}, {" 10.0.0.0/8", "10.0.0.0/8"},
             " 443 ", "  "),
        disabled,
        rule("empty", {" "}, {}, " ", "\t"),
        rule("port-only", {}, {}, "8080"),
    });
    ASSERT_EQ(out.bundle.rules.size(), 2u);
    EXPECT_EQ(out.bundle.version, "v1");
    const auto& r1 = out.bundle.rules[0];
    EXPECT_EQ(r1.id, "r1");
    EXPECT_EQ(r1.domain, (std::vector<std::string>{"domain:B.example", "domain:b.example", "full:A.example"}));
    EXPECT_EQ(r1.ip, (std::vector<std::string>{"10.0.0.0/8"}));
    EXPECT_EQ(r1.port, "443");
    // A network of nothing but spaces counts as not written, so the rule stays and has no network
    // condition.
    EXPECT_EQ(r1.network, std::nullopt);
    // A port is enough of a condition by itself: this rule names no destination and is still kept.
    EXPECT_EQ(out.bundle.rules[1].id, "port-only");
    // The disabled rule and the rule with nothing but blanks leave without a drop. Drops tell of
    // entries or conditions that were written and refused, not of rules that had nothing to say.
    EXPECT_TRUE(out.drops.empty());
}

// One rule with its expected outcome. With kept_domain unset the whole rule must vanish; with a
// value the rule must stay with exactly that list. The port is compared only where kept_port is
// set.
struct MendCase {
    std::string name;
    KernelRoutingRule input;
    std::vector<std::string> drops;  // as described; a kept rule's lists below
    std::optional<std::vector<std::string>> kept_domain;
    std::optional<std::string> kept_port = std::nullopt;
};

// A condition whose entries are all refused takes the rule with it. If "1000-2000" were merely
// removed beside a.example, the rule would match that domain on all ports, which is wider than
// written. A condition with one good entry left stays, as "80, abc ,8000:9000" does when it
// becomes "80,8000:9000".
TEST(NormalizeBundle, EntriesThatGiveNothingOrAreRefusedNeverWidenARule) {
    const std::vector<MendCase> cases{
        {"word alone", rule("x", {"full:"}), {R"(rule "x": "full:": empty value)", R"(rule "x": no usable destination condition)"}, {}},
        {"geosite alone", rule("x", {"geosite:", "GEOSITE:geosite:"}),
         {R"(rule "x": "GEOSITE:geosite:": empty value)", R"(rule "x": "geosite:": empty value)",
          R"(rule "x": no usable destination condition)"}, {}},
        {"port abc", rule("x", {}, {}, "abc"), {R"(rule "x": "abc": invalid port range)", R"(rule "x": no usable port condition)"}, {}},
        {"port with a hyphen", rule("x", {"a.example"}, {}, "1000-2000"),
         {R"(rule "x": "1000-2000": invalid port range)", R"(rule "x": no usable port condition)"}, {}},
        {"network of nothing", rule("x", {"a.example"}, {}, std::nullopt, " , "), {R"(rule "x": no usable network condition)"}, {}},
        {"bad address", rule("x", {}, {"300.1.1.1/8"}),
         {R"(rule "x": "300.1.1.1/8": invalid address range)", R"(rule "x": no usable destination condition)"}, {}},
        {"upper-case geoip is no address", rule("x", {}, {"GEOIP:cn"}),
         {R"(rule "x": "GEOIP:cn": invalid address range)", R"(rule "x": no usable destination condition)"}, {}},
        {"bad regex with a port", rule("x", {"regexp:(x"}, {}, "443", std::nullopt, RuleOutbound::Blocked),
         {R"(rule "x": "regexp:(x": regular expression does not compile: missing ): (x)",
          R"(rule "x": no usable destination condition)"}, {}},
        {"bad regex beside a good domain", rule("x", {"regexp:(x", "full:a.com"}),
         {R"(rule "x": "regexp:(x": regular expression does not compile: missing ): (x)"},
         std::vector<std::string>{"full:a.com"}},
        {"one bad port piece among good ones", rule("x", {"a.example"}, {}, "80, abc ,8000:9000"),
         {R"(rule "x": "abc": invalid port range)"}, std::vector<std::string>{"domain:a.example"}, "80,8000:9000"},
        {"unknown network words pass", rule("x", {"a.example"}, {}, std::nullopt, "icmp, quic"), {},
         std::vector<std::string>{"domain:a.example"}},
        // Rule sets are judged against the shipped files only when the configuration is built.
        {"unknown rule set stays in the document", rule("x", {"geosite:nosuch"}), {},
         std::vector<std::string>{"geosite:nosuch"}},
    };
    for (const auto& c : cases) {
        auto out = normalize({c.input});
        // Entry drops come before the drop that ends the rule. Entries are reported in byte order,
        // which is why "GEOSITE:geosite:" stands before "geosite:" although it was written second.
        EXPECT_EQ(described(out.drops), c.drops) << c.name;
        // Leaves the loop body early for a rule that must vanish, since the checks below read
        // rules[0].
        if (!c.kept_domain) {
            EXPECT_TRUE(out.bundle.rules.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(out.bundle.rules.size(), 1u) << c.name;
        EXPECT_EQ(out.bundle.rules[0].domain, *c.kept_domain) << c.name;
        if (c.kept_port) {
            EXPECT_EQ(out.bundle.rules[0].port, c.kept_port) << c.name;
        }
    }
}

TEST(NormalizeBundle, DropsCarryTheRuleEntryAndReasonAsValues) {
    // A prefix of 200 is past the 128 bits of an IPv6 address. It was the rule's single entry, so
    // two drops follow: one for the entry and one for the rule.
    auto out = normalize({rule("r", {}, {"::/200"})});
    ASSERT_EQ(out.drops.size(), 2u);
    // The dumped text fixes the four field names and shows that a drop without a position still
    // writes the field, as null.
    EXPECT_EQ(out.drops[0].to_value().dump(),
              R"({"entry":"::/200","position":null,"reason":"invalid address range","rule":"r"})");
    EXPECT_EQ(out.drops[1].to_value()["reason"], "no usable destination condition");
}

TEST(NormalizeBundle, LongListsFromTheNetworkStayLinearAndSafe) {
    std::vector<std::string> domains;
    // Taking i modulo 25000 produces each host name twice, so 50000 entries must shrink to 25000.
    for (int i = 0; i < 50000; ++i) domains.push_back("host" + std::to_string(i % 25000) + ".example");
    // A pattern of 20000 open brackets must come back as a refusal and not exhaust the stack. The
    // host names keep the rule alive, so one drop is expected and not two.
    domains.push_back("regexp:" + std::string(20000, '('));
    auto out = normalize({rule("big", domains)});
    ASSERT_EQ(out.bundle.rules.size(), 1u);
    EXPECT_EQ(out.bundle.rules[0].domain.size(), 25000u);
    ASSERT_EQ(out.drops.size(), 1u);
    // Looks at the start of the reason only, because the rest is the regular-expression library's
    // text and may repeat the very long pattern.
    EXPECT_EQ(out.drops[0].reason.rfind("regular expression does not compile: ", 0), 0u);
}

TEST(NormalizeBundle, DocumentsThatCannotBeReadFailWithTheReadersText) {
    // The byte 0xFF cannot occur in UTF-8. It is the 18th byte of the text, and the expected
    // column 19 is that of the closing quote right behind it.
    auto bad_utf8 = RoutingRuleBundle::deserialize("{\"rules\":[{\"id\":\"\xff\",\"outboundTag\":\"direct\"}]}");
    ASSERT_FALSE(bad_utf8);
    EXPECT_EQ(bad_utf8.error(), "invalid unicode code point at line 1 column 19");
}

}  // namespace
}  // namespace pyrrox::routing_rules
