// Routing-rule strings, value lists and the control-plane direct domain list.
#include "services/kernel/routing_rules/rule_strings.h"

#include <gtest/gtest.h>

#include "services/kernel/routing_rules/kernel_entries.h"

namespace pyrrox::routing_rules {
namespace {

// A known word before the colon is kept as typed, capitals included. Other text becomes the value
// of a "domain:" rule, colon and all: "geoip:cn" turns into "domain:geoip:cn", and "keyword"
// without a colon is a plain value. "full:" passes unchanged, since refusing an empty value is not
// this function's work. The ideographic space U+3000 is trimmed like a blank.
TEST(RuleStrings, DomainRulesKeepTheirWordAndCaseAndBareValuesBecomeDomainStrings) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {" \t\u3000 ", ""},
        {"  example.com \n", "domain:example.com"},
        {"FULL:Host1", "FULL:Host1"},
        {"Regexp:^a+$", "Regexp:^a+$"},
        {"ext:geosite:cn", "ext:geosite:cn"},
        {"full:", "full:"},
        {"geoip:cn", "domain:geoip:cn"},
        {"keyword", "domain:keyword"},
        {"foo:host2", "domain:foo:host2"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_domain_rule(input), expected) << input;
}

// Byte order puts "B" (0x42) before "a" (0x61), and "é", whose UTF-8 form begins with 0xC3, after
// the ASCII letters. Values that trim to nothing are left out.
TEST(RuleStrings, ValuesAreTrimmedSortedByBytesAndUnique) {
    EXPECT_EQ(normalize_rule_values({" b", "a", "b ", "", "  ", "B", "\u00e9", "a"}),
              (std::vector<std::string>{"B", "a", "b", "\u00e9"}));
}

TEST(RuleStrings, ControlPlaneListAlwaysHoldsTheServiceApiHostOnce) {
    const std::string host = service_api_host();
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(with_service_api_host_rules({}), (std::vector<std::string>{host}));
    // The padded host must merge with the one the function adds, so it appears once. The expected
    // order relies on the host sorting between "a.example" and "zz.example".
    auto list = with_service_api_host_rules({" zz.example ", "  " + host + " ", "", "a.example"});
    EXPECT_EQ(list, (std::vector<std::string>{"a.example", host, "zz.example"}));
}

// An address without a prefix is accepted. A prefix may reach 32 for IPv4 and 128 for IPv6, and
// must be plain digits: "/08", "/+8" and an empty prefix are refused, as are a leading zero in an
// octet, a zone name and brackets.
TEST(KernelEntries, AddressRangesAreJudgedAsTheKernelParsesThem) {
    for (const char* good : {"10.0.0.0/8", "1.2.3.4", "0.0.0.0/0", "2001:db8::/32", "::1", "::ffff:1.2.3.4/128",
                             "2001:DB8::1/128", "1.2.3.4/32"}) {
        EXPECT_TRUE(is_kernel_address_range(good)) << good;
    }
    for (const char* bad : {"300.1.1.1/8", "1.2.3.4/33", "::/129", "1.2.3.4/", "1.2.3.4/08", "1.2.3.4/+8",
                            "01.2.3.4", "fe80::1%eth0", "[::1]", "GEOIP:cn", "1.2.3.4/8/8", "example.com", ""}) {
        EXPECT_FALSE(is_kernel_address_range(bad)) << bad;
    }
}

TEST(KernelEntries, PortPiecesAreSingleNumbersOrKernelRanges) {
    // Each piece between commas is trimmed and judged alone. Empty pieces vanish without being
    // refused, 65536 is one past the 16-bit limit, and a range may leave out one end but not both.
    // "+22" yields the number 22 while its kept text stays "+22"; a sign inside a range is
    // refused.
    auto port = convert_port_text("80, 443,8000:9000,,abc,+22,65536, :100 ,7:,1:x,1:2:3,:,0");
    EXPECT_EQ(port.ports, (std::vector<std::uint16_t>{80, 443, 22, 0}));
    EXPECT_EQ(port.ranges, (std::vector<std::string>{"8000:9000", ":100", "7:"}));
    EXPECT_EQ(port.kept, (std::vector<std::string>{"80", "443", "8000:9000", "+22", ":100", "7:", "0"}));
    EXPECT_EQ(port.refused, (std::vector<std::string>{"abc", "65536", "1:x", "1:2:3", ":"}));
    EXPECT_EQ(convert_port_text("1000-2000").refused, (std::vector<std::string>{"1000-2000"}));
    EXPECT_EQ(convert_port_text("+1:2").refused, (std::vector<std::string>{"+1:2"}));
}

TEST(KernelEntries, RegularExpressionsCompileAsRe2OrAreRefusedWithItsText) {
    EXPECT_EQ(convert_domain_entry("regexp:^(a|b)\\.example$", nullptr).entry->key, kernel_key::kDomainRegex);
    auto bad = convert_domain_entry("regexp:(x", nullptr);
    ASSERT_FALSE(bad.entry);
    EXPECT_EQ(bad.refusal, "regular expression does not compile: missing ): (x");
    // Back-references are not RE2; a repetition past RE2's bound is refused, not run.
    EXPECT_FALSE(convert_domain_entry("regexp:(a)\\1", nullptr).entry);
    // The nested counts ask for 1000 x 1000 x 1000 copies of "a", a thousand million, so the
    // pattern must be turned down when compiled.
    EXPECT_FALSE(convert_domain_entry("regexp:((a{1000}){1000}){1000}", nullptr).entry);
}

}  // namespace
}  // namespace pyrrox::routing_rules
