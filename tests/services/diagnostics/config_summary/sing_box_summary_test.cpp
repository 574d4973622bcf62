// The kernel layout's summary, section by section: rule normalisation and
// preview, inbounds, outbounds, DNS, program routing and native route, and
// the document that carries them.
#include "services/diagnostics/config_summary/sing_box_summary.h"

#include <string>
#include <vector>

#include "services/diagnostics/config_summary/dns_section.h"
#include "services/diagnostics/config_summary/inbound_summary.h"
#include "services/diagnostics/config_summary/launch_topology.h"
#include "services/diagnostics/config_summary/outbound_summary.h"
#include "services/diagnostics/config_summary/route_rules.h"
#include "services/diagnostics/lookups/endpoint_hash.h"
#include "summary_fixture.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using testing::expect_members;
using testing::parsed;

// The members are std::string and not literals because some inputs are put together from pieces at
// run time. In the hijack table expected is a decimal count; in the other tables it is JSON.
struct Case {
    std::string what;
    std::string input;
    std::string expected;
};

// Copies the elements, so the result outlives a temporary argument; the reference keeps that
// temporary alive during the call, and both iterators come from the one object.
std::vector<json::Value> array_elements(const json::Value& array) { return {array.begin(), array.end()}; }

// The whole object is compared, so a row also proves what is left out: mode, rules and sniff
// vanish from the second row. A key present with null stays present, because the rule checks treat
// clashMode null differently from a missing clashMode.
TEST(SingBoxRouteRules, EachRuleIsNormalisedToTheKeysTheChecksRead) {
    // Domains come out in the fixed order exact, suffix, regex, keyword: the input that starts
    // with its keyword list still ends in "keyword:k", and its 3 is dropped. A port list becomes
    // text: [53, "443", -1, 5.5, true] keeps the non-negative integer and the string, giving
    // "53,443", while a lone 443 stays a number. The port key wins over port_range by being
    // present, even as null.
    const Case rows[] = {
        {"not an object", "5", "{}"},
        {"copied keys, renamed keys", R"({"action": "route", "protocol": ["dns"], "invert": 1, "type": "x", "clash_mode": null,
            "rule_set": "geoip-cn", "inbound": ["tun-in"], "outbound": "direct", "mode": "and", "rules": [], "sniff": true})",
         R"({"action": "route", "protocol": ["dns"], "invert": 1, "type": "x", "clashMode": null, "ruleSet": "geoip-cn",
            "inboundTag": ["tun-in"], "outboundTag": "direct"})"},
        {"domains prefixed in source order", R"({"domain_keyword": ["k"], "domain": ["a.example", 3], "domain_suffix": ["b.example"], "domain_regex": ["^r"]})",
         R"({"domain": ["full:a.example", "domain:b.example", "regexp:^r", "keyword:k"]})"},
        {"a single domain string is no list", R"({"domain": "a.example"})", "{}"},
        {"an empty domain list", R"({"domain_suffix": []})", R"({"domain": []})"},
        {"ip_cidr as one string stays", R"({"ip_cidr": "10.0.0.0/8", "ip_is_private": true})", R"({"ip": "10.0.0.0/8"})"},
        {"private appended", R"({"ip_cidr": ["10.0.0.0/8"], "ip_is_private": true})", R"({"ip": ["10.0.0.0/8", "geoip:private"]})"},
        {"private alone", R"({"ip_is_private": true})", R"({"ip": ["geoip:private"]})"},
        {"private as text adds nothing", R"({"ip_is_private": "true"})", "{}"},
        {"port items joined", R"({"port": [53, "443", -1, 5.5, true]})", R"({"port": "53,443"})"},
        {"a port number stays", R"({"port": 443})", R"({"port": 443})"},
        {"a null port hides the range", R"({"port": null, "port_range": ["1000:2000"]})", R"({"port": null})"},
        {"the range without a port", R"({"port_range": ["1000:2000", "3000:"]})", R"({"port": "1000:2000,3000:"})"},
        {"network joined, a string stays", R"({"network": ["tcp", 1, "udp"]})", R"({"network": "tcp,udp"})"},
        {"network without strings", R"({"network": [1]})", R"({"network": ""})"},
        {"hijack goes to dns-out", R"({"action": "hijack-dns", "outbound": "direct"})",
         R"({"action": "hijack-dns", "outboundTag": "dns-out"})"},
        {"another action keeps its outbound", R"({"action": "Hijack-DNS", "outbound": "direct"})",
         R"({"action": "Hijack-DNS", "outboundTag": "direct"})"},
    };
    for (const Case& row : rows) {
        EXPECT_EQ(normalize_route_rule(parsed(row.input)), parsed(row.expected)) << row.what;
    }
}

TEST(SingBoxRouteRules, ThePreviewShowsTenKeysOfTheFirstTwentyAndTheQuicPolicyOneFlag) {
    json::Value config = parsed(R"({"route": {"rules": []}})");
    // Twenty-five rules exceed the preview's limit of 20, and the number in each outbound tells
    // which position a preview entry came from.
    for (int i = 0; i < 25; ++i) config["route"]["rules"].push_back({{"outbound", "o" + std::to_string(i)}});
    // A non-object in the middle has to keep its slot; if it were skipped, the twentieth preview
    // entry would be o20 instead of o19.
    config["route"]["rules"][1] = "not a rule";
    const RouteRules rules = normalize_route_rules(config);
    // This is an assert and not an expect because the lines below index into the lists, which
    // would be out of range if rules were missing.
    ASSERT_EQ(rules.normalized.size(), 25u);
    // The configured list keeps the rules under their native keys, for sections that read rule_set
    // or nested rules.
    EXPECT_EQ(rules.configured[3], config["route"]["rules"][3]);
    const json::Value preview = build_rules_preview(rules.normalized);
    ASSERT_EQ(preview.size(), 20u);
    // Absent values are shown as null, so an entry has the same ten keys whatever the rule held. A
    // rule's clashMode and type are not among them.
    EXPECT_EQ(preview[0], parsed(R"({"action": null, "domain": null, "inboundTag": null, "invert": null, "ip": null,
                                     "network": null, "outboundTag": "o0", "port": null, "protocol": null, "ruleSet": null})"));
    EXPECT_EQ(preview[1]["outboundTag"], nullptr);
    EXPECT_EQ(preview[19]["outboundTag"], "o19");
    EXPECT_TRUE(normalize_route_rules(parsed(R"({"route": {"rules": {}}})")).normalized.empty());
    EXPECT_TRUE(build_rules_preview({}).empty());

    // One boolean decides the whole policy: blocked UDP 443 means TCP only, with a reason and a
    // fast-fail target of 1000 ms; otherwise reason and target are null.
    EXPECT_EQ(build_quic_policy(parsed(R"({"hasQuicUdp443BlockRule": true})")), parsed(R"({
      "blockReason": "missing-explicit-node-capability", "dataPath": "tcp-only", "fastFail": true, "fastFailTargetMs": 1000,
      "serverUdpUnsupported": true, "supportDeclared": false, "supportSource": "missing-explicit-node-capability",
      "udp443Blocked": true})"));
    const json::Value open = parsed(R"({
      "blockReason": null, "dataPath": "conditional-udp", "fastFail": false, "fastFailTargetMs": null,
      "serverUdpUnsupported": null, "supportDeclared": true, "supportSource": "node-capability", "udp443Blocked": false})");
    // A missing key, the text "true" and an array in place of the checks object all give the open
    // policy, so the text isn't taken for the boolean.
    for (const char* checks : {"{}", R"({"hasQuicUdp443BlockRule": "true"})", "[true]"}) {
        EXPECT_EQ(build_quic_policy(parsed(checks)), open) << checks;
    }
}

// Some fields are copied as found, others read strictly. The mtu is copied, so the text "9000"
// comes through; listen_port has to be a non-negative integer, so 1080.0, -1 and "1080" give null
// while 70000 passes, as no 65535 limit applies. The type is compared with "tun" by exact case:
// "TUN" is copied to protocol but leaves tunMtuKey at "missing".
TEST(SingBoxInbounds, EachInboundReadsByTheConventions) {
    const Case rows[] = {
        {"the builder's TUN inbound", R"({"type": "tun", "tag": "tun-in", "interface_name": "Pyrrox TUN", "mtu": 9000, "auto_route": true,
            "dns_address": ["172.19.0.2"], "route_exclude_address": ["10.0.0.0/8", "fd00::/8", 7, "127.0.0.0/8", "203.0.113.7/32",
            "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16"]})",
         R"({"tag": "tun-in", "protocol": "tun", "listen": null, "port": null, "tunName": "Pyrrox TUN", "tunMtu": 9000,
            "tunMtuKey": "mtu", "autoRoute": true, "defaultTunMtu": 9000, "tunDnsServers": ["172.19.0.2"],
            "localRouteExcludeCidrs": ["10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16"]})"},
        {"SOCKS", R"({"type": "socks", "tag": "socks-in", "listen": "127.0.0.1", "listen_port": 22108})",
         R"({"tag": "socks-in", "protocol": "socks", "listen": "127.0.0.1", "port": 22108, "tunName": null, "tunMtu": null,
            "tunMtuKey": "missing", "autoRoute": null, "defaultTunMtu": 9000, "tunDnsServers": null, "localRouteExcludeCidrs": null})"},
        {"TUN in upper case, mtu as text", R"({"type": "TUN", "mtu": "9000", "tag": ""})",
         R"({"protocol": "TUN", "tunMtuKey": "missing", "tunMtu": "9000", "tag": ""})"},
        {"port 1080.0", R"({"listen_port": 1080.0})", R"({"port": null})"},
        {"port -1 or text", R"({"listen_port": "1080"})", R"({"port": null})"},
        {"port 0 and 70000", R"({"listen_port": 70000})", R"({"port": 70000})"},
        {"exclusions as one string", R"({"route_exclude_address": "10.0.0.0/8"})", R"({"localRouteExcludeCidrs": null})"},
        {"exclusions twice, blank, number", R"({"route_exclude_address": ["10.0.0.0/8", 1, "127.0.0.0/8 ", "10.0.0.0/8", "010.0.0.0/8"]})",
         R"({"localRouteExcludeCidrs": ["10.0.0.0/8", "10.0.0.0/8"]})"},
        {"no exclusion", R"({"route_exclude_address": []})", R"({"localRouteExcludeCidrs": []})"},
        {"not an object", "null",
         R"({"tag": null, "protocol": null, "listen": null, "port": null, "tunName": null, "tunMtu": null, "tunMtuKey": "missing",
            "autoRoute": null, "defaultTunMtu": 9000, "tunDnsServers": null, "localRouteExcludeCidrs": null})"},
    };
    for (const Case& row : rows) expect_members(summarize_inbound(parsed(row.input)), parsed(row.expected), row.what);
    // A default value is null; the summary still has its full set of 11 keys, so readers needn't
    // test for missing ones.
    EXPECT_EQ(summarize_inbound(json::Value()).size(), 11u);
    EXPECT_EQ(summarize_inbound(parsed(R"({"listen_port": -1})"))["port"], nullptr);
    // Missing, wrongly typed or empty inbounds, and a config that is itself an array, give an
    // empty array rather than null.
    for (const char* config : {"{}", R"({"inbounds": {}})", R"({"inbounds": "x"})", R"({"inbounds": []})", "[]"}) {
        EXPECT_EQ(summarize_inbounds(parsed(config)), json::Value::array()) << config;
    }
    // Comparing the serialised text pins what a value comparison ignores: the keys come out
    // alphabetically and nulls are written. It also shows that tunMtuKey follows from the type,
    // being "mtu" although no mtu is set.
    EXPECT_EQ(summarize_inbound(parsed(R"({"type": "tun"})")).dump(),
              R"({"autoRoute":null,"defaultTunMtu":9000,"listen":null,"localRouteExcludeCidrs":null,"port":null,)"
              R"("protocol":"tun","tag":null,"tunDnsServers":null,"tunMtu":null,"tunMtuKey":"mtu","tunName":null})");
}

// The uuid, server, server_name, path and Host show up as flags, a count, a kind or a hash, not as
// their values. selectedServer is filled for the exact type "vless"; streamSettings needs just a
// type, so "direct" has the second without the first and a missing type gives neither.
TEST(SingBoxOutbounds, TheServerIsOnlyHashedAndTheTransportOnlyFlagged) {
    // A uuid counts by presence, so null still gives usersCount 1. server_name needs non-blank
    // text, while an empty Host string is enough for wsHostPresent. The network comes from the
    // transport's type and falls back to the outbound's own network when that key is absent: type
    // 1 gives null, hides "tcp" and turns tcpSettingsPresent off, whereas an empty transport
    // yields "udp" with tcpSettingsPresent on. Expected keys with a leading slash address nested
    // members.
    const Case rows[] = {
        {"the builder's WS and TLS node", R"({"type": "vless", "tag": "selected-proxy", "server": "Node.Example.", "server_port": 443,
            "uuid": "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1", "tls": {"enabled": true, "insecure": false, "server_name": "sni.example"},
            "transport": {"type": "ws", "path": "/ws", "headers": {"Host": "cdn.example"}}})",
         R"({"protocol": "vless", "tag": "selected-proxy", "sendThrough": null, "targetStrategy": null,
            "/selectedServer/addressRedacted": true, "/selectedServer/port": 443, "/selectedServer/usersCount": 1,
            "/selectedServer/uuidRedacted": true, "/selectedServer/addressKind": "domain", "/selectedServer/domainResolver": null,
            "/selectedServer/domainStrategy": null,
            "streamSettings": {"network": "ws", "allowedNetwork": null, "security": "tls", "tlsSettingsPresent": true,
              "tlsServerNamePresent": true, "tlsInsecureSkipVerify": false, "tlsDeprecatedAllowInsecurePresent": false,
              "tlsDeprecatedAllowInsecureValue": null, "realitySettingsPresent": false, "wsSettingsPresent": true,
              "wsPathPresent": true, "wsHostPresent": true, "grpcSettingsPresent": false, "tcpSettingsPresent": false}})"},
        {"direct", R"({"type": "direct", "tag": "direct"})",
         R"({"selectedServer": null, "streamSettings": {"network": null, "allowedNetwork": null, "security": null,
              "tlsSettingsPresent": false, "tlsServerNamePresent": false, "tlsInsecureSkipVerify": null,
              "tlsDeprecatedAllowInsecurePresent": false, "tlsDeprecatedAllowInsecureValue": null, "realitySettingsPresent": false,
              "wsSettingsPresent": false, "wsPathPresent": false, "wsHostPresent": false, "grpcSettingsPresent": false,
              "tcpSettingsPresent": true}})"},
        {"no type", R"({"tag": "t", "inet4_bind_address": "10.0.0.2"})",
         R"({"protocol": null, "selectedServer": null, "streamSettings": null, "tag": "t", "sendThrough": "10.0.0.2"})"},
        {"VLESS in upper case", R"({"type": "VLESS"})", R"({"protocol": "VLESS", "selectedServer": null, "/streamSettings/tcpSettingsPresent": true})"},
        {"VLESS without server, port and uuid", R"({"type": "vless"})",
         R"({"selectedServer": {"addressRedacted": false, "port": null, "usersCount": 0, "uuidRedacted": false, "addressHash": null,
              "addressKind": null, "domainResolver": null, "domainStrategy": null}})"},
        {"null uuid, numeric server", R"({"type": "vless", "uuid": null, "server": 7})",
         R"({"/selectedServer/usersCount": 1, "/selectedServer/uuidRedacted": true, "/selectedServer/addressRedacted": true,
            "/selectedServer/addressHash": null, "/selectedServer/addressKind": null})"},
        {"IPv4 literal", R"({"type": "vless", "server": "203.0.113.7"})", R"({"/selectedServer/addressKind": "literal-ip"})"},
        {"IPv6 literal", R"({"type": "vless", "server": "2001:db8::1"})", R"({"/selectedServer/addressKind": "literal-ip"})"},
        {"trailing blank", R"({"type": "vless", "server": "203.0.113.7 "})", R"({"/selectedServer/addressKind": "domain"})"},
        {"brackets", R"({"type": "vless", "server": "[2001:db8::1]"})", R"({"/selectedServer/addressKind": "domain"})"},
        {"with a port", R"({"type": "vless", "server": "203.0.113.7:443"})", R"({"/selectedServer/addressKind": "domain"})"},
        {"a zero-padded part", R"({"type": "vless", "server": "203.0.113.07"})", R"({"/selectedServer/addressKind": "domain"})"},
        {"empty", R"({"type": "vless", "server": ""})", R"({"/selectedServer/addressKind": "domain"})"},
        {"resolver as a tag", R"({"type": "vless", "domain_resolver": "dns-local"})",
         R"({"/selectedServer/domainResolver": null, "/selectedServer/domainStrategy": null})"},
        {"resolver object", R"({"type": "vless", "domain_resolver": {"server": "dns-local", "strategy": "ipv4_only"}})",
         R"({"/selectedServer/domainResolver": "dns-local", "/selectedServer/domainStrategy": "ipv4_only"})"},
        {"TLS flags of other kinds, blank name", R"({"type": "vless", "tls": {"enabled": "true", "insecure": 1, "server_name": "  "}})",
         R"({"/streamSettings/security": null, "/streamSettings/tlsSettingsPresent": false, "/streamSettings/tlsInsecureSkipVerify": null,
            "/streamSettings/tlsServerNamePresent": false})"},
        {"blank name with TLS on", R"({"type": "vless", "tls": {"enabled": true, "server_name": "\t"}})",
         R"({"/streamSettings/security": "tls", "/streamSettings/tlsServerNamePresent": false})"},
        {"WS in upper case", R"({"type": "vless", "transport": {"type": "WS"}})",
         R"({"/streamSettings/wsSettingsPresent": false, "/streamSettings/network": "WS", "/streamSettings/tcpSettingsPresent": false})"},
        {"numeric transport type hides network", R"({"type": "vless", "network": "tcp", "transport": {"type": 1}})",
         R"({"/streamSettings/network": null, "/streamSettings/allowedNetwork": "tcp", "/streamSettings/tcpSettingsPresent": false})"},
        {"no transport type", R"({"type": "vless", "network": "udp", "transport": {}})",
         R"({"/streamSettings/network": "udp", "/streamSettings/tcpSettingsPresent": true})"},
        {"grpc", R"({"type": "vless", "transport": {"type": "grpc"}})", R"({"/streamSettings/grpcSettingsPresent": true})"},
        {"lower-case host header", R"({"type": "vless", "transport": {"headers": {"host": "x"}}})", R"({"/streamSettings/wsHostPresent": false})"},
        {"empty Host header", R"({"type": "vless", "transport": {"headers": {"Host": ""}}})", R"({"/streamSettings/wsHostPresent": true})"},
        {"Host as a list", R"({"type": "vless", "transport": {"headers": {"Host": ["x"]}}})", R"({"/streamSettings/wsHostPresent": false})"},
        {"not an object", "[1]", R"({"tag": null, "protocol": null, "sendThrough": null, "targetStrategy": null, "selectedServer": null,
            "streamSettings": null})"},
    };
    // The address kind is decided on the raw text: a trailing blank, brackets, a port or a
    // zero-padded part turns an IP address into "domain", and so does an empty string. A numeric
    // server is flagged as present but gets neither hash nor kind.
    for (const Case& row : rows) expect_members(summarize_outbound(parsed(row.input)), parsed(row.expected), row.what);

    // The hash works on a cleaned name: outer blanks and the final dot go and letters are lowered,
    // so " Node.Example. " has the hash of "node.example" and two spellings of one server can be
    // matched.
    const json::Value node = summarize_outbound(parsed(R"({"type": "vless", "server": " Node.Example. ", "uuid": "u"})"));
    EXPECT_EQ(node["selectedServer"]["addressHash"], diagnostic_lookups::hash_endpoint_address("node.example"));
    EXPECT_EQ(node["selectedServer"]["addressKind"], "domain");
    // The whole serialised summary is searched, so the name turning up under a key that no row
    // lists would fail too.
    EXPECT_EQ(node.dump().find("Node.Example"), std::string::npos);
    EXPECT_EQ(summarize_outbounds(parsed(R"({"outbounds": {"type": "vless"}})")), json::Value::array());
    // The number keeps its place in the result, so positions match those in the config.
    EXPECT_EQ(summarize_outbounds(parsed(R"({"outbounds": [1, {}]})")).size(), 2u);
}

// The section has 15 keys in each row: ten that come out the same throughout, four that the rows
// vary, and decisionHints, which is built from the rule checks passed as the second argument.
TEST(SingBoxDns, TheDnsObjectReadsStrategyServersAndTheRuleHints) {
    const json::Value fixed = parsed(R"({"enableParallelQuery": null, "hasRuntimeRemoteDnsServer": false,
      "hasRuntimeRemoteDohServer": false, "protectDomains": null, "runtimeDnsFallbackPolicy": null,
      "runtimeLocalFallbackDnsServers": null, "runtimeLocalFallbackDnsTimeoutMs": null, "runtimeRemoteDnsServers": null,
      "runtimeRemoteDnsTimeoutMs": null, "runtimeRemoteDohServers": null})");
    // The servers value is passed through as found, even as an object, but the local-server flag
    // needs an array entry whose type is exactly "local"; "Local" and the object form give false.
    // A strategy of 4 gives null because it isn't text. runtimeDnsMode comes from metadata,
    // outside the dns object.
    const Case rows[] = {
        {"no dns", "{}", R"({"queryStrategy": null, "servers": null, "hasLocalFallbackDnsServer": false, "runtimeDnsMode": null})"},
        {"strategy and a local server", R"({"dns": {"strategy": "ipv4_only", "servers": [{"type": "https", "server": "1.1.1.1"}, {"type": "local"}]},
            "metadata": {"runtimeDnsMode": "secure"}})",
         R"({"queryStrategy": "ipv4_only", "hasLocalFallbackDnsServer": true, "runtimeDnsMode": "secure",
            "servers": [{"type": "https", "server": "1.1.1.1"}, {"type": "local"}]})"},
        {"numeric strategy, Local in another case", R"({"dns": {"strategy": 4, "servers": [{"type": "Local"}]}})",
         R"({"queryStrategy": null, "hasLocalFallbackDnsServer": false})"},
        {"servers of another kind", R"({"dns": {"servers": {"type": "local"}}})",
         R"({"servers": {"type": "local"}, "hasLocalFallbackDnsServer": false})"},
    };
    for (const Case& row : rows) {
        const json::Value dns = summarize_dns_section(parsed(row.input), json::Value::object());
        expect_members(dns, parsed(row.expected), row.what);
        expect_members(dns, fixed, row.what);
        EXPECT_EQ(dns.size(), 15u) << row.what;
    }
    // The text "yes" and the missing local-fallback key both read as false, so a hint needs a real
    // boolean. The config is null, which shows that these hints come from the checks alone.
    EXPECT_EQ(summarize_dns_section(json::Value(), parsed(R"({"hasDnsHijackRule": true, "hasScopedDirectDnsRule": "yes"})"))["decisionHints"],
              parsed(R"({"hasDnsHijackRule": true, "hasLocalFallbackDnsRule": false, "hasScopedDirectDnsRule": false,
                         "protectDomainsCount": 0})"));
}

// The second row is the one with preinstalled true: both program sets are referenced and defined,
// and find_process is true. The third has the same sets without find_process and gives false.
// References are looked up inside logical rules too, and the tags come out sorted, program-blocked
// first although program-proxy is referenced first.
TEST(SingBoxLaunchTopology, ProgramRuleSetsAndUnscopedHijackRules) {
    // A fragment without outer braces, to be spliced into a route object. The tag "x" is extra and
    // must not be listed.
    const std::string both_defined = R"("rule_set": [{"tag": "program-proxy"}, {"tag": "program-blocked"}, {"tag": "x"}])";
    // A definition is an object with an exactly matching tag: "Program-Proxy" and the bare string
    // "program-proxy" are both ignored. For find_process the text "true" gives null, just as a
    // missing key does.
    const Case rows[] = {
        {"only program-proxy, inside a logical rule", R"({"route": {"rules": [{"type": "logical", "rules": [{"rule_set": ["program-proxy"]}]}]}})",
         R"({"referencedRuleSets": ["program-proxy"], "definedRuleSets": [], "preinstalled": false, "findProcess": null})"},
        {"both referenced and defined, find_process true",
         R"({"route": {"find_process": true, "rules": [{"rule_set": "program-proxy"}, {"rule_set": "program-blocked"}], )" + both_defined + "}}",
         R"({"referencedRuleSets": ["program-blocked", "program-proxy"], "definedRuleSets": ["program-blocked", "program-proxy"],
            "preinstalled": true, "findProcess": true})"},
        {"find_process absent", R"({"route": {"rules": [{"rule_set": ["program-proxy", "program-blocked"]}], )" + both_defined + "}}",
         R"({"preinstalled": false, "findProcess": null})"},
        {"only program-blocked defined, another case not", R"({"route": {"find_process": "true", "rule_set": [{"tag": "program-blocked"}, {"tag": "Program-Proxy"}, "program-proxy"]}})",
         R"({"definedRuleSets": ["program-blocked"], "findProcess": null})"},
        {"the launch mode", R"({"experimental": {"clash_api": {"default_mode": "program_on"}}})",
         R"({"modeAtLaunch": "program_on", "scope": "startup topology only; current content and mode require runtime evidence"})"},
        {"no launch mode", R"({"experimental": {"clash_api": []}})", R"({"modeAtLaunch": null})"},
    };
    for (const Case& row : rows) {
        const json::Value config = parsed(row.input);
        // The configured rules go in, not the normalised ones: normalisation renames rule_set to
        // ruleSet and drops nested rules, so the logical row would find no reference.
        expect_members(summarize_program_routing(config, normalize_route_rules(config).configured), parsed(row.expected), row.what);
    }

    // The expected number counts hijack rules not narrowed to DNS. In the last row 53.0, "53",
    // [53, 5353] and ["dns", "quic"] each leave a rule unscoped, while the fifth is narrowed by
    // its 53 because invert 1 isn't the boolean true; that gives 4. With invert true a DNS
    // condition matches everything but DNS, so that rule counts. A route to dns-out has no hijack
    // action and gives 0.
    const Case hijacks[] = {
        {"port 53", R"([{"action": "hijack-dns", "port": 53}])", "0"},
        {"protocol dns, inverted", R"([{"action": "hijack-dns", "protocol": "dns", "invert": true}])", "1"},
        {"only an inbound", R"([{"action": "hijack-dns", "inbound": "tun-in"}])", "1"},
        {"a route to dns-out", R"([{"action": "route", "outbound": "dns-out"}])", "0"},
        {"narrowed lists", R"([{"action": "hijack-dns", "port": [53]}, {"action": "hijack-dns", "protocol": ["dns"]}])", "0"},
        {"not narrowing: 53.0, text, a longer list", R"([{"action": "hijack-dns", "port": 53.0}, {"action": "hijack-dns", "port": "53"},
            {"action": "hijack-dns", "port": [53, 5353]}, {"action": "hijack-dns", "protocol": ["dns", "quic"]},
            {"action": "hijack-dns", "port": 53, "invert": 1}])", "4"},
    };
    for (const Case& row : hijacks) {
        EXPECT_EQ(count_unscoped_dns_hijack_rules(array_elements(parsed(row.input))), std::stoull(row.expected)) << row.what;
    }
    EXPECT_EQ(summarize_native_route(parsed(R"({"route": {"auto_detect_interface": true}})"), {}),
              parsed(R"({"autoDetectInterface": true, "defaultInterface": null, "unscopedDnsHijackCount": 0})"));
}

// Two configs go through the whole summary: a nearly empty one fixes the outline and its defaults,
// a large one fixes the limits, the counts and which of several candidates is used.
TEST(SingBoxDocument, TheDocumentCarriesEverySectionInOneOutline) {
    const json::Value empty = summarize_sing_box_config("C:\\cfg.json", parsed(R"({"route": {}, "experimental": {}})"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : empty.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"dns", "inbounds", "kernel", "log", "outbounds", "path", "remarks", "routing", "status"}));
    // Cleared first, or the nine top-level names would precede the routing ones.
    keys.clear();
    for (const auto& [key, value] : empty["routing"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"domainStrategy", "modeTag", "nativeRoute", "programRouting", "ruleCheckScope",
                                              "ruleChecks", "ruleCount", "ruleSetDefinitions", "rulesPreview", "rulesStats"}));
    // What stands for "nothing configured" differs by member: rulesPreview is an empty list,
    // ruleSetDefinitions is null because rule_set is missing, and coverage by TUN exclusion is
    // false. The path's backslash is escaped for C++ in the call above and for JSON here; both
    // mean the same text.
    expect_members(empty, parsed(R"({"status": "ok", "kernel": "sing-box", "path": "C:\\cfg.json", "log": null, "inbounds": [],
      "outbounds": [], "/routing/ruleCount": 0, "/routing/rulesPreview": [], "/routing/ruleSetDefinitions": null,
      "/routing/domainStrategy": null, "/routing/modeTag": null, "/remarks/quicPolicy/dataPath": "conditional-udp",
      "/routing/ruleCheckScope": "configured native predicates only; not actual rule matches or data-plane acceptance",
      "/routing/rulesStats": {"directDnsRuleCount": 0, "directLanRuleCount": 0, "dnsInToProxyCount": 0,
        "hasQuicUdp443BlockRule": false, "localCidrDirectLanCoverage": false, "localCidrDnsInCoverage": null,
        "localCidrTunExclusionCoverage": false}})"), "empty route and experimental");
    EXPECT_EQ(empty["remarks"].size(), 1u);
    EXPECT_EQ(empty["routing"]["ruleChecks"].size(), 27u);

    json::Value config = parsed(R"({"route": {"rules": [], "rule_set": []}, "experimental": {}, "log": {"level": "warn"},
      "outbounds": [{"tag": "selected-proxy"}, {"tag": "selected-proxy", "domain_strategy": "prefer_ipv4"}],
      "inbounds": [{"type": "tun", "route_exclude_address": ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8"]}]})");
    // Twenty-eight matching rules exceed the preview's 20, so a directLanRuleCount of 28 proves
    // that counting runs over the full rule list and not over the preview.
    for (int i = 0; i < 28; ++i) {
        config["route"]["rules"].push_back(parsed(R"({"outbound": "direct-lan", "inbound": "dns-in", "ip_cidr": ["10.0.0.0/8",
          "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16"]})"));
    }
    // Non-objects count as rules: the 28 above, this string, two objects and the 3 at the end add
    // up to a ruleCount of 32.
    config["route"]["rules"].push_back("x");
    config["route"]["rules"].push_back(parsed(R"({"outbound": "selected-proxy", "inbound": "dns-in"})"));
    // Normalisation joins these one-item lists to "443" and "udp", the text form the QUIC check
    // compares; without that the data path would stay open.
    config["route"]["rules"].push_back(parsed(R"({"outbound": "blocked-quic", "port": [443], "network": ["udp"]})"));
    config["route"]["rules"].push_back(3);
    // Seventy sets overrun the limit of 64 definitions, and a set without a format is listed with
    // null there.
    for (int i = 0; i < 70; ++i) config["route"]["rule_set"].push_back({{"tag", "set" + std::to_string(i)}, {"type", "local"}});
    const json::Value summary = summarize_sing_box_config("p", config);
    expect_members(summary, parsed(R"({"/routing/ruleCount": 32, "/routing/domainStrategy": null, "/log": {"level": "warn"},
      "/routing/ruleSetDefinitions/0": {"format": null, "tag": "set0", "type": "local"},
      "/routing/rulesStats/directLanRuleCount": 28, "/routing/rulesStats/dnsInToProxyCount": 0,
      "/routing/rulesStats/localCidrDnsInCoverage": null, "/routing/rulesStats/hasQuicUdp443BlockRule": true,
      "/routing/rulesStats/localCidrTunExclusionCoverage": false, "/routing/ruleChecks/dnsInToProxyCount": 1,
      "/remarks/quicPolicy/dataPath": "tcp-only", "/dns/decisionHints/hasDnsHijackRule": false})"), "rules and sets");
    EXPECT_EQ(summary["routing"]["rulesPreview"].size(), 20u);
    EXPECT_EQ(summary["routing"]["ruleSetDefinitions"].size(), 64u);

    // Only the first "selected-proxy" outbound gives the strategy; a second TUN
    // inbound listing all five ranges gives the coverage.
    config["outbounds"][0]["domain_strategy"] = "ipv4_only";
    // The ranges stand in a different order from before, so coverage doesn't depend on it. The
    // first inbound stays incomplete, so one complete TUN inbound is enough.
    config["inbounds"].push_back(parsed(R"({"type": "tun", "route_exclude_address": ["192.168.0.0/16", "169.254.0.0/16",
      "127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12"]})"));
    expect_members(summarize_sing_box_config("p", config), parsed(R"({"/routing/domainStrategy": "ipv4_only",
      "/routing/rulesStats/localCidrTunExclusionCoverage": true})"), "strategy and coverage");
}

}  // namespace
}  // namespace pyrrox::diagnostic_config_summary
