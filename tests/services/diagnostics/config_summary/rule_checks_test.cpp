// The 27 route and DNS rule checks over rule sequences: each check's own scan,
// its edges (the case of "tun-in" in the shadow test, the outbound-form hijack
// needing "tcp,udp", a fallback disqualified by `clashMode: null`, a non-object
// shifting every index) and the order check's two branches.
#include "services/diagnostics/config_summary/rule_checks.h"

#include <vector>

#include "services/kernel/routing_rules/rule_strings.h"
#include "summary_fixture.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using testing::expect_members;
using testing::parsed;

// The rules with {HOST} and {UPPER_HOST} standing for the service API host.
json::Value checks_of(std::string text) {
    // The host is asked for at run time, so the rows hold no literal copy that would go stale when
    // it changes.
    const std::string host = routing_rules::service_api_host();
    // Neither mark is a substring of the other, since HOST in the upper-case mark follows an
    // underscore and not a brace, so the order of the two replacements doesn't matter.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{HOST}", host},
                                      {"{UPPER_HOST}", text::ascii_upper(host)}}) {
        // The search starts again from the front after each replacement and ends at npos. That
        // terminates only while the inserted host doesn't itself contain the mark.
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), value);
    }
    const json::Value rules = parsed(text);
    // Elements are copied in array order, non-objects included, so an index reported by a check is
    // the position in the row's JSON text.
    const std::vector<json::Value> list(rules.begin(), rules.end());
    return summarize_route_rule_checks(list);
}

// Absence is reported by kind: 19 flags are false, five indexes are null and three counts are 0.
// Null matters for the indexes because 0 is a valid position, the first rule. Even
// dnsRuleOrderValid is false here, so an empty list doesn't pass the order check.
TEST(RouteRuleChecks, AnEmptyListGivesAllTwentySevenKeysFalseNullOrZero) {
    const json::Value checks = checks_of("[]");
    // Whole objects are compared here, so an extra or renamed key fails too, unlike the rows
    // further down, which name just the members they are about.
    EXPECT_EQ(checks, parsed(R"({
      "hasControlPlaneDirect": false, "hasProxyFallback": false, "firstProxyFallbackIndex": null,
      "hasGeoipPrivateDirect": false, "hasGeoipCnDirect": false, "hasGeositeCnDirect": false,
      "hasGeositeGeolocationCnDirect": false, "hasGeositeTldCnDirect": false, "hasOverseaProxy": false,
      "hasDirectDnsRule": false, "hasDnsHijackRule": false, "hasScopedDirectDnsRule": false,
      "hasDnsInProxyRule": false, "hasLocalFallbackDnsRule": false, "dnsRuleOrderValid": false,
      "dnsHijackIndex": null, "scopedDirectDnsIndex": null, "localFallbackDnsIndex": null, "dnsInProxyIndex": null,
      "hasLanDirectRule": false, "hasLanNoiseBlockRule": false, "hasQuicUdp443BlockRule": false,
      "dnsInToProxyCount": 0, "directLanRuleCount": 0, "directDnsRuleCount": 0,
      "localCidrDirectLanCoverage": false, "localCidrDnsInCoverage": false})"));
    EXPECT_EQ(checks.size(), 27u);
}

// The pointers refer to string literals or are null, so a row owns nothing. The order test leaves
// rules null because it builds its JSON from other strings, and its expected text is just the word
// true or false, spliced into a larger object.
struct Row {
    const char* what;
    // JSON array text in the normalised key names (outboundTag, ruleSet), with the host marks
    // still in place; checks_of fills them in.
    const char* rules;
    const char* expected;
};

// A rule can set off several checks at once, and near misses show which fields each one reads. A
// direct-dns rule with the number 53 as its port raises directDnsRuleCount to 1 because the count
// goes by the outbound alone, yet hasDirectDnsRule stays false since that check wants the text
// "53" or an inbound tag. Making one check reuse another's test would break rows here.
TEST(RouteRuleChecks, EachCheckScansTheRulesByItsOwnTest) {
    const Row rows[] = {
        // Control plane: the host in its three forms, ignoring case, only to "direct".
        {"full: form in upper case", R"([{"outboundTag": "DIRECT", "domain": ["FULL:{UPPER_HOST}"]}])",
         R"({"hasControlPlaneDirect": true})"},
        {"domain: form", R"([{"outboundTag": "direct", "domain": "domain:{HOST}"}])", R"({"hasControlPlaneDirect": true})"},
        {"bare host", R"([{"outboundTag": "direct", "domain": [1, "{HOST}"]}])", R"({"hasControlPlaneDirect": true})"},
        {"to direct-dns", R"([{"outboundTag": "direct-dns", "domain": ["full:{HOST}"]}])",
         R"({"hasControlPlaneDirect": false})"},
        {"subdomain, keyword, blank", R"([{"outboundTag": "direct", "domain": ["x.{HOST}", "keyword:{HOST}", " {HOST}"]}])",
         R"({"hasControlPlaneDirect": false})"},
        // Proxy fallback: a catch-all, the inbound not looked at.
        {"fallback with only an inbound", R"([{"outboundTag": "selected-proxy", "inboundTag": "tun-in"}])",
         R"({"hasProxyFallback": true, "firstProxyFallbackIndex": 0})"},
        {"clashMode null disqualifies", R"([{"outboundTag": "selected-proxy", "clashMode": null}])",
         R"({"hasProxyFallback": false, "firstProxyFallbackIndex": null})"},
        {"port null disqualifies", R"([{"outboundTag": "selected-proxy", "port": null}])", R"({"hasProxyFallback": false})"},
        {"protocol [] disqualifies", R"([{"outboundTag": "selected-proxy", "protocol": []}])", R"({"hasProxyFallback": false})"},
        {"domain [] does not", R"([{"outboundTag": "selected-proxy", "domain": [], "ip": [7]}])",
         R"({"hasProxyFallback": true})"},
        {"inverted or logical", R"([{"outboundTag": "selected-proxy", "invert": true}, {"outboundTag": "selected-proxy", "type": "logical"}])",
         R"({"hasProxyFallback": false})"},
        {"a non-object shifts the index; the first wins",
         R"(["x", {"outboundTag": "direct"}, {"outboundTag": "Selected-Proxy"}, {"outboundTag": "selected-proxy"}])",
         R"({"firstProxyFallbackIndex": 2, "hasLanDirectRule": true})"},
        // Geo checks: the list branch ignores invert and type, the rule-set branch does not.
        {"geoip:cn inverted, in upper case", R"([{"outboundTag": "direct", "ip": ["GEOIP:CN"], "invert": true}])",
         R"({"hasGeoipCnDirect": true})"},
        {"geoip-cn rule set inverted", R"([{"outboundTag": "direct", "ruleSet": "geoip-cn", "invert": true}])",
         R"({"hasGeoipCnDirect": false})"},
        {"rule-set tags", R"([{"outboundTag": "direct", "ruleSet": ["geoip-cn", "geosite-tld-cn"]},
                             {"outboundTag": "selected-proxy", "ruleSet": "geosite-geolocation-!cn"}])",
         R"({"hasGeoipCnDirect": true, "hasGeositeTldCnDirect": true, "hasOverseaProxy": true, "hasGeositeCnDirect": false})"},
        {"a rule-set tag in another case, a logical rule",
         R"([{"outboundTag": "direct", "ruleSet": "GEOSITE-CN"}, {"outboundTag": "direct", "type": "logical", "ruleSet": "geoip-cn"}])",
         R"({"hasGeositeCnDirect": false, "hasGeoipCnDirect": false})"},
        {"list entries", R"([{"outboundTag": "direct", "ip": "geoip:private", "domain": ["geosite:cn", "geosite:geolocation-cn"]}])",
         R"({"hasGeoipPrivateDirect": true, "hasGeositeCnDirect": true, "hasGeositeGeolocationCnDirect": true, "hasOverseaProxy": false})"},
        {"private on the proxy does not count", R"([{"outboundTag": "selected-proxy", "ip": ["geoip:private"]}])",
         R"({"hasGeoipPrivateDirect": false})"},
        // Direct DNS: an inbound or port "53" (a number does not count).
        {"port 53 as a number", R"([{"outboundTag": "direct-dns", "port": 53}])",
         R"({"hasDirectDnsRule": false, "directDnsRuleCount": 1})"},
        {"port 53 as text", R"([{"outboundTag": "direct-dns", "port": "53"}])", R"({"hasDirectDnsRule": true})"},
        {"scoped direct DNS in any case, the bare prefix too",
         R"([{"outboundTag": "direct-dns", "inboundTag": "protect-dns"}, {"outboundTag": "direct-dns", "inboundTag": ["PROTECT-DNS-"]}])",
         R"({"hasScopedDirectDnsRule": true, "scopedDirectDnsIndex": 1, "hasDirectDnsRule": true})"},
        // Local fallback DNS: no inbound or a local-fallback one.
        {"local fallback without inbound",
         R"([{"outboundTag": "direct-dns", "inboundTag": "tun-in", "port": "53", "network": "tcp,udp", "ip": ["1.1.1.1"]},
             {"outboundTag": "direct-dns", "port": "53", "network": "tcp,udp", "ip": ["1.1.1.1"]}])",
         R"({"hasLocalFallbackDnsRule": true, "localFallbackDnsIndex": 1})"},
        {"local fallback inbound, wrong network, no ip",
         R"([{"outboundTag": "direct-dns", "port": "53", "network": "udp,tcp", "ip": ["1.1.1.1"]},
             {"outboundTag": "direct-dns", "port": "53", "network": "tcp,udp"},
             {"outboundTag": "direct-dns", "inboundTag": "Local-Fallback-DNS-1", "port": "53", "network": "tcp,udp", "ip": "1.1.1.1"}])",
         R"({"localFallbackDnsIndex": 2})"},
        // DNS-in to the proxy, both tags ignoring case, counted.
        {"DNS-in proxy", R"([{"outboundTag": "Selected-Proxy", "inboundTag": "DNS-IN"}, {"outboundTag": "selected-proxy", "inboundTag": ["x", "dns-in"]}])",
         R"({"hasDnsInProxyRule": true, "dnsInProxyIndex": 0, "dnsInToProxyCount": 2})"},
        // DNS hijack: the action form through protocol alone, the outbound form needing port and "tcp,udp".
        {"action form by protocol", R"([{"action": "hijack-dns", "outboundTag": "dns-out", "inboundTag": "TUN-IN", "protocol": ["dns"]}])",
         R"({"hasDnsHijackRule": true, "dnsHijackIndex": 0})"},
        {"action form judged alone", R"([{"action": "hijack-dns", "outboundTag": "dns-out", "inboundTag": "tun-in", "network": "tcp,udp"}])",
         R"({"hasDnsHijackRule": false})"},
        {"outbound form", R"([{"outboundTag": "DNS-OUT", "inboundTag": "tun-in", "port": "53", "network": "tcp,udp"}])",
         R"({"hasDnsHijackRule": true})"},
        {"outbound form, names in the other order or without port",
         R"([{"outboundTag": "dns-out", "inboundTag": "tun-in", "port": "53", "network": "udp,tcp"},
             {"outboundTag": "dns-out", "inboundTag": "tun-in", "protocol": "dns", "network": "tcp,udp"}])",
         R"({"hasDnsHijackRule": false})"},
        {"inverted, logical, other inbound",
         R"([{"action": "hijack-dns", "inboundTag": "tun-in", "protocol": "dns", "invert": true},
             {"action": "hijack-dns", "inboundTag": "tun-in", "protocol": "dns", "type": "logical"},
             {"action": "hijack-dns", "inboundTag": "dns-in", "port": "53"}])",
         R"({"hasDnsHijackRule": false})"},
        // LAN, noise, QUIC and the counts.
        {"direct with the local ranges", R"([{"outboundTag": "direct", "ip": ["8.8.8.8", "169.254.0.0/16", "127.0.0.0/8", "192.168.0.0/16", "172.16.0.0/12", "10.0.0.0/8"]}])",
         R"({"hasLanDirectRule": true, "localCidrDirectLanCoverage": true, "directLanRuleCount": 0})"},
        {"one range missing", R"([{"outboundTag": "direct-lan", "ip": ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8"]}, {"outboundTag": "DIRECT-LAN"}])",
         R"({"localCidrDirectLanCoverage": false, "directLanRuleCount": 2})"},
        {"DNS-in coverage", R"([{"outboundTag": "direct-dns", "inboundTag": "Dns-In", "ip": ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16"]}])",
         R"({"localCidrDnsInCoverage": true, "localCidrDirectLanCoverage": false, "hasDirectDnsRule": true})"},
        {"noise and QUIC", R"([{"outboundTag": "blocked-lan-noise"}, {"outboundTag": "Blocked-Quic", "port": "443", "network": "udp"}])",
         R"({"hasLanNoiseBlockRule": true, "hasQuicUdp443BlockRule": true})"},
        {"QUIC network in upper case, further ports", R"([{"outboundTag": "blocked-quic", "port": "443", "network": "UDP"}, {"outboundTag": "blocked-quic", "port": "443,8443", "network": "udp"}])",
         R"({"hasQuicUdp443BlockRule": false})"},
    };
    for (const Row& row : rows) expect_members(checks_of(row.rules), parsed(row.expected), row.what);
}

// The action form is judged by what stands before it: an earlier unconditioned rule that also
// takes tun-in traffic makes it unreachable. The outbound form is judged by its position relative
// to the local fallback and DNS-in rules.
TEST(RouteRuleChecks, TheOrderCheckShadowsTheActionFormAndOrdersTheOutboundForm) {
    // The protocol alone makes this a hijack, and the action selects the shadow branch even though
    // the outbound is dns-out as well.
    const std::string hijack = R"({"action": "hijack-dns", "outboundTag": "dns-out", "inboundTag": "tun-in", "protocol": "dns"})";
    const std::string local = R"({"outboundTag": "direct-dns", "port": "53", "network": "tcp,udp", "ip": ["1.1.1.1"]})";
    const std::string dns_in = R"({"outboundTag": "selected-proxy", "inboundTag": "dns-in"})";
    const std::string out_hijack = R"({"outboundTag": "dns-out", "inboundTag": "tun-in", "port": "53", "network": "tcp,udp"})";
    // Unconditioned filler that moves the indexes. It precedes the outbound hijack in a row
    // expected to be valid, so the shadow test doesn't apply to that form.
    const std::string other = R"({"outboundTag": "blocked"})";
    const Row rows[] = {
        {"an unconditioned rule before the hijack", nullptr, "false"},
        {"that rule for dns-in", nullptr, "true"},
        {"that rule for TUN-IN (case counts here)", nullptr, "true"},
        {"that rule for tun-in", nullptr, "false"},
    };
    // Same length and order as the rows above, since one index reads both. A list holding "tun-in"
    // shadows just like an absent inbound, while "TUN-IN" doesn't, although the hijack check
    // itself ignores the case of that tag.
    const std::string before[] = {R"({"outboundTag": "direct"})", R"({"outboundTag": "direct", "inboundTag": "dns-in"})",
                                  R"({"outboundTag": "direct", "inboundTag": "TUN-IN"})",
                                  R"({"outboundTag": "direct", "inboundTag": ["tun-in"]})"};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // The tested rule sits at 0 and the hijack at 1. Asserting the index as well shows that a
        // false order comes from the shadow and not from a hijack that went unrecognised.
        expect_members(checks_of("[" + before[i] + "," + hijack + "]"),
                       parsed(std::string(R"({"dnsHijackIndex": 1, "dnsRuleOrderValid": )") + rows[i].expected + "}"),
                       rows[i].what);
    }
    // A shadow needs an outbound tag and no condition; the DNS-in rules play no part.
    expect_members(checks_of(std::string("[") + R"({"inboundTag": "tun-in"}, {"outboundTag": "direct", "port": "80"}, )" + dns_in + "," +
                             hijack + "]"),
                   parsed(R"({"dnsRuleOrderValid": true, "dnsInProxyIndex": 2})"), "conditioned rules and a DNS-in rule first");

    // Traced by index: the first list has local 1, hijack 3, DNS-in 5 and is valid. The second has
    // the same hijack and DNS-in but local at 6, after the hijack, and fails. In the third, local
    // 1 follows hijack 0; in the fourth, DNS-in 0 precedes hijack 1. The last has no hijack to
    // order and is valid, unlike the empty list.
    const std::string outbound_rows[][2] = {
        {"[" + other + "," + local + "," + other + "," + out_hijack + "," + other + "," + dns_in + "]", "true"},
        {"[" + other + "," + other + "," + other + "," + out_hijack + "," + other + "," + dns_in + "," + local + "]", "false"},
        {"[" + out_hijack + "," + local + "]", "false"},
        {"[" + dns_in + "," + out_hijack + "]", "false"},
        {"[" + dns_in + "]", "true"},
    };
    for (const auto& [rules, valid] : outbound_rows) {
        expect_members(checks_of(rules), parsed(R"({"dnsRuleOrderValid": )" + valid + "}"), rules);
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_config_summary
