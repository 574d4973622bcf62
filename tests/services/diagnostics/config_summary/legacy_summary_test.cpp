// The legacy layout's summary: the inbound, outbound and stream readings, the
// DNS section with its DoH list and hints, the routing section, and documents
// that are no object at all. The server address and the user ids never show.
#include "services/diagnostics/config_summary/legacy_summary.h"

#include <string>

#include "services/diagnostics/config_summary/legacy_entries.h"
#include "services/diagnostics/config_summary/rule_checks.h"
#include "summary_fixture.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using testing::expect_members;
using testing::parsed;

// Input and expected are JSON texts; what names the row in a failure message. Only the members
// listed in expected are compared, so a row can leave out what it is not about.
struct Reading {
    std::string what;
    std::string input;
    std::string expected;
};

TEST(LegacyEntries, InboundsReadTheirSettingsByTheSixReadings) {
    // The MTU key is chosen by presence, not by value: with MTU, mtu and Mtu all given, MTU wins
    // with 1500, and an mtu of null is still taken before an Mtu of 1400. tunMtuKey names the key
    // used, or says missing. A port counts only as a non-negative whole number, so the text 1080,
    // -1 and 1080.5 all give null.
    const Reading rows[] = {
        {"MTU before mtu", R"({"settings": {"MTU": 1500, "mtu": 9000, "Mtu": 1}, "protocol": "tun", "tag": "tun-in", "listen": "0.0.0.0",
            "port": 10808, "settings2": 1})",
         R"({"tunMtu": 1500, "tunMtuKey": "MTU", "protocol": "tun", "tag": "tun-in", "listen": "0.0.0.0", "port": 10808})"},
        {"a null mtu exists", R"({"settings": {"mtu": null, "Mtu": 1400}})", R"({"tunMtu": null, "tunMtuKey": "mtu"})"},
        {"settings copied and read", R"({"settings": {"name": "Pyrrox TUN", "dns": {"servers": ["1.1.1.1"]}, "autoOutboundsInterface": "auto"}})",
         R"({"tunName": "Pyrrox TUN", "tunDnsServers": {"servers": ["1.1.1.1"]}, "autoOutboundsInterface": "auto", "tunMtuKey": "missing"})"},
        {"port as text", R"({"port": "1080"})", R"({"port": null})"},
        {"port negative", R"({"port": -1})", R"({"port": null})"},
        {"port with a fraction", R"({"port": 1080.5})", R"({"port": null})"},
        {"a number", "7",
         R"({"autoOutboundsInterface": null, "defaultTunMtu": 9000, "listen": null, "port": null, "protocol": null, "tag": null,
            "tunDnsServers": null, "tunMtu": null, "tunMtuKey": "missing", "tunName": null})"},
    };
    for (const Reading& row : rows) expect_members(summarize_legacy_inbound(parsed(row.input)), parsed(row.expected), row.what);
    // Even an inbound that is null has the same ten members, the ones listed in the last row
    // above.
    EXPECT_EQ(summarize_legacy_inbound(json::Value()).size(), 10u);
}

TEST(LegacyEntries, OutboundsShowTheServerOnlyAsPresenceAndCount) {
    // Presence of the key is what addressRedacted reports, so an address of null still gives true.
    // The protocol is compared with its case: VLESS in capitals gets no selectedServer at all,
    // while vless without settings gets one with a count of 0 and false flags. Users that are not
    // an array count as 0, and a port given as text becomes null.
    const Reading rows[] = {
        {"VLESS with two users", R"({"protocol": "vless", "tag": "proxy", "sendThrough": "10.0.0.2", "targetStrategy": "UseIPv4",
            "settings": {"vnext": [{"address": "203.0.113.7", "port": 443, "users": [{"id": "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"}, {"id": "u2"}]}]}})",
         R"({"protocol": "vless", "tag": "proxy", "sendThrough": "10.0.0.2", "targetStrategy": "UseIPv4", "streamSettings": null,
            "selectedServer": {"addressRedacted": true, "port": 443, "usersCount": 2, "uuidRedacted": true}})"},
        {"VLESS in capitals", R"({"protocol": "VLESS", "settings": {"vnext": [{"address": "x"}]}})", R"({"selectedServer": null})"},
        {"VLESS without settings", R"({"protocol": "vless"})",
         R"({"selectedServer": {"addressRedacted": false, "port": null, "usersCount": 0, "uuidRedacted": false}})"},
        {"a null address, users of another kind", R"({"protocol": "vless", "settings": {"vnext": [{"address": null, "port": "443", "users": {}}]}})",
         R"({"selectedServer": {"addressRedacted": true, "port": null, "usersCount": 0, "uuidRedacted": false}})"},
        {"stream settings as text or array", R"({"streamSettings": "ws"})", R"({"streamSettings": null})"},
        {"stream settings as array", R"({"streamSettings": [{}]})", R"({"streamSettings": null})"},
    };
    for (const Reading& row : rows) expect_members(summarize_legacy_outbound(parsed(row.input)), parsed(row.expected), row.what);
    // Relies on the first row being the one with an address and two users; a row put before it
    // would leave the search below with nothing to find.
    const std::string text = summarize_legacy_outbound(parsed(rows[0].input)).dump();
    // The first group of the uuid is enough, since any longer part that begins at its start would
    // contain it.
    for (const char* secret : {"203.0.113.7", "0f1e2d3c", "u2"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(LegacyEntries, StreamSettingsAreFlagsOfPresence) {
    // For whole sections only null counts as absent: an empty object, a text and even 0 are
    // present, though nothing can be read from the last two. Inside a section the kind matters, so
    // an allowInsecure of "yes" is reported as present with a null value. A blank host does not
    // count, but the Host header can take its place; that header is matched with its case, so host
    // in small letters is not found. A path of one space counts as absent.
    const Reading rows[] = {
        {"empty TLS", R"({"tlsSettings": {}, "network": "ws", "security": "tls"})",
         R"({"tlsSettingsPresent": true, "tlsServerNamePresent": false, "tlsInsecureSkipVerify": null, "network": "ws", "security": "tls",
            "tlsDeprecatedAllowInsecurePresent": false, "tlsDeprecatedAllowInsecureValue": null})"},
        {"TLS as text", R"({"tlsSettings": "on"})",
         R"({"tlsSettingsPresent": true, "tlsServerNamePresent": false, "tlsInsecureSkipVerify": null,
            "tlsDeprecatedAllowInsecurePresent": false, "tlsDeprecatedAllowInsecureValue": null})"},
        {"TLS fields", R"({"tlsSettings": {"serverName": " sni.example ", "insecure": true, "allowInsecure": "yes"}})",
         R"({"tlsServerNamePresent": true, "tlsInsecureSkipVerify": true, "tlsDeprecatedAllowInsecurePresent": true,
            "tlsDeprecatedAllowInsecureValue": null})"},
        {"null settings are absent", R"({"tlsSettings": null, "wsSettings": null, "grpcSettings": null, "tcpSettings": {}, "realitySettings": 0})",
         R"({"tlsSettingsPresent": false, "wsSettingsPresent": false, "grpcSettingsPresent": false, "tcpSettingsPresent": true,
            "realitySettingsPresent": true})"},
        {"a blank host and a Host header", R"({"wsSettings": {"host": "  ", "path": "/ws", "headers": {"Host": "cdn.example"}}})",
         R"({"wsHostPresent": true, "wsPathPresent": true, "wsSettingsPresent": true})"},
        {"a lower-case host header", R"({"wsSettings": {"path": " ", "headers": {"host": "cdn.example"}}})",
         R"({"wsHostPresent": false, "wsPathPresent": false})"},
        {"WS as text", R"({"wsSettings": "x"})", R"({"wsSettingsPresent": true, "wsHostPresent": false})"},
    };
    for (const Reading& row : rows) expect_members(summarize_legacy_stream_settings(parsed(row.input)), parsed(row.expected), row.what);
    // Empty settings still give the full set of thirteen members.
    EXPECT_EQ(summarize_legacy_stream_settings(json::Value::object()).size(), 13u);
    // Index 4 is the row with the blank host and the Host header. The host may only show as a
    // flag, never as its name, so this index has to follow that row if rows are added before it.
    const std::string text = summarize_legacy_stream_settings(parsed(rows[4].input)).dump();
    EXPECT_EQ(text.find("cdn.example"), std::string::npos);
}

TEST(LegacySummary, TheDnsSectionReadsRemarksWithItsDohListAndHints) {
    // A single string is handled as a list of one. The DoH list picks entries by scheme, ignoring
    // case and surrounding spaces, but shows them unchanged: of udp, the number 5 and the padded
    // HTTPS+LOCAL entry, only the last is kept, spaces included. An empty protect domain string
    // counts as 1, an object as 0. Timeouts must be whole numbers in JSON, so 1500.0 gives null
    // although 1500 is kept. The hints repeat the value the section itself shows.
    const Reading rows[] = {
        {"one https string", R"({"remarks": {"runtimeRemoteDnsServers": "https://dns.example/dns-query"}})",
         R"({"hasRuntimeRemoteDnsServer": true, "hasRuntimeRemoteDohServer": true, "runtimeRemoteDohServers": ["https://dns.example/dns-query"],
            "runtimeRemoteDnsServers": "https://dns.example/dns-query", "/decisionHints/hasRuntimeRemoteDohServer": true})"},
        {"UDP, a number, HTTPS+LOCAL", R"({"remarks": {"runtimeRemoteDnsServers": ["udp://1.1.1.1", 5, " HTTPS+LOCAL://dns.example "]}})",
         R"({"hasRuntimeRemoteDnsServer": true, "runtimeRemoteDohServers": [" HTTPS+LOCAL://dns.example "]})"},
        {"an empty protect domain counts", R"({"remarks": {"protectDomains": "", "runtimeLocalFallbackDnsServers": ["223.5.5.5"]}})",
         R"({"/decisionHints/protectDomainsCount": 1, "protectDomains": "", "hasLocalFallbackDnsServer": true})"},
        {"protect domains as an object", R"({"remarks": {"protectDomains": {"a": "b"}}})",
         R"({"/decisionHints/protectDomainsCount": 0, "protectDomains": {"a": "b"}})"},
        {"timeouts as float or text", R"({"remarks": {"runtimeRemoteDnsTimeoutMs": 1500.0, "runtimeLocalFallbackDnsTimeoutMs": "800"}})",
         R"({"runtimeRemoteDnsTimeoutMs": null, "runtimeLocalFallbackDnsTimeoutMs": null,
            "/decisionHints/runtimeRemoteDnsTimeoutMs": null, "/decisionHints/runtimeLocalFallbackDnsTimeoutMs": null})"},
        {"timeouts and the DNS fields", R"({"remarks": {"runtimeRemoteDnsTimeoutMs": 1500, "runtimeDnsMode": "secure",
            "runtimeDnsFallbackPolicy": "local"}, "dns": {"queryStrategy": "UseIPv4", "enableParallelQuery": true, "servers": ["1.1.1.1"]}})",
         R"({"runtimeRemoteDnsTimeoutMs": 1500, "/decisionHints/runtimeRemoteDnsTimeoutMs": 1500, "runtimeDnsMode": "secure",
            "runtimeDnsFallbackPolicy": "local", "/decisionHints/runtimeDnsFallbackPolicy": "local", "queryStrategy": "UseIPv4",
            "/decisionHints/queryStrategy": "UseIPv4", "enableParallelQuery": true, "/decisionHints/enableParallelQuery": true,
            "servers": ["1.1.1.1"]})"},
        {"parallel query as text", R"({"dns": {"enableParallelQuery": "true"}})",
         R"({"enableParallelQuery": null, "/decisionHints/enableParallelQuery": null})"},
        {"remarks of another kind", R"({"remarks": ["runtimeRemoteDnsServers"]})",
         R"({"hasRuntimeRemoteDnsServer": false, "hasLocalFallbackDnsServer": false, "runtimeRemoteDohServers": [],
            "runtimeDnsMode": null, "protectDomains": null, "/decisionHints/protectDomainsCount": 0})"},
    };
    for (const Reading& row : rows) {
        // The second argument holds the rule checks. It is empty for these rows, as they are about
        // what comes from the document alone.
        expect_members(summarize_legacy_dns_section(parsed(row.input), json::Value::object()), parsed(row.expected), row.what);
    }
    // Now the other way round: no document, only checks. A hint is true only for a check that is
    // the boolean true, so the number 1 gives false, and so does a check that is missing.
    const json::Value dns = summarize_legacy_dns_section(json::Value(), parsed(R"({"hasDnsHijackRule": true, "hasScopedDirectDnsRule": 1})"));
    EXPECT_EQ(dns.size(), 15u);
    EXPECT_EQ(dns["decisionHints"].size(), 10u);
    expect_members(dns, parsed(R"({"/decisionHints/hasDnsHijackRule": true, "/decisionHints/hasScopedDirectDnsRule": false,
      "/decisionHints/hasLocalFallbackDnsRule": false})"), "hints from the checks");
}

TEST(LegacySummary, TheRoutingSectionCountsPreviewsAndChecksTheRulesAsTheyAre) {
    // The modeTag is a number on purpose: the summary takes only text there and must show null.
    json::Value document = parsed(R"({"routing": {"domainStrategy": "IPIfNonMatch", "modeTag": 3, "rules": []}, "log": {"loglevel": "warning"},
      "remarks": {"quicPolicy": 1}})");
    for (int i = 0; i < 25; ++i) document["routing"]["rules"].push_back({{"outboundTag", "direct-lan"}, {"n", i}});
    // Replaces the first of the 25 rules, so 24 direct-lan rules are left for the counts below.
    // Its outboundTag is an array, which the preview shows as null, whereas the other fields are
    // copied whatever their kind.
    document["routing"]["rules"][0] = parsed(R"({"outboundTag": ["direct"], "inboundTag": 1, "domain": "x", "ip": {}, "port": 53, "network": null})");
    const json::Value summary = summarize_legacy_kernel_config("C:\\legacy.json", document);
    expect_members(summary, parsed(R"({"status": "ok", "path": "C:\\legacy.json", "log": {"loglevel": "warning"}, "remarks": {"quicPolicy": 1},
      "/routing/domainStrategy": "IPIfNonMatch", "/routing/modeTag": null, "/routing/ruleCount": 25,
      "/routing/rulesPreview/0": {"outboundTag": null, "inboundTag": 1, "domain": "x", "ip": {}, "port": 53, "network": null},
      "/routing/rulesPreview/1": {"outboundTag": "direct-lan", "inboundTag": null, "domain": null, "ip": null, "port": null, "network": null},
      "/routing/ruleChecks/directLanRuleCount": 24, "/routing/rulesStats/directLanRuleCount": 24,
      "/routing/rulesStats/localCidrDnsInCoverage": false})"), "25 rules");
    // The preview stops at 20 rules while ruleCount still gives all 25. Index 19 is therefore the
    // last one shown.
    EXPECT_EQ(summary["routing"]["rulesPreview"].size(), 20u);
    EXPECT_EQ(summary["routing"]["rulesPreview"][19]["outboundTag"], "direct-lan");
    EXPECT_FALSE(summary.contains("kernel"));
    EXPECT_EQ(summary["routing"]["rulesStats"].size(), 6u);

    // Not an object, or no rules: the outline of an empty configuration.
    const json::Value empty_checks = summarize_route_rule_checks({});
    // Documents of the wrong kind, a rules member that is an object, and a route key, which this
    // layout does not read, must all look the same as a configuration with nothing in it.
    for (const char* text : {"[]", "null", "\"x\"", "5", "true", R"({"routing": {"rules": {}}})", R"({"route": {}})"}) {
        const json::Value legacy = summarize_legacy_kernel_config("p", parsed(text));
        expect_members(legacy, parsed(R"({"status": "ok", "path": "p", "inbounds": [], "outbounds": [], "/routing/ruleCount": 0,
          "/routing/rulesPreview": [], "/routing/domainStrategy": null, "/routing/modeTag": null, "/dns/servers": null,
          "/dns/runtimeRemoteDohServers": [], "/dns/hasRuntimeRemoteDnsServer": false,
          "/routing/rulesStats": {"directDnsRuleCount": 0, "directLanRuleCount": 0, "dnsInToProxyCount": 0,
            "hasQuicUdp443BlockRule": false, "localCidrDirectLanCoverage": false, "localCidrDnsInCoverage": false}})"), text);
        EXPECT_EQ(legacy["routing"]["ruleChecks"], empty_checks) << text;
        // The eight are status, path, log, remarks, inbounds, outbounds, dns and routing; they are
        // there even when the document is no object.
        EXPECT_EQ(legacy.size(), 8u) << text;
    }
    // An entry that is not an object keeps its place in the list: the number 1 and the empty
    // object give two inbounds.
    EXPECT_EQ(summarize_legacy_kernel_config("p", parsed(R"({"inbounds": [1, {}], "outbounds": {"protocol": "vless"}})"))["inbounds"].size(), 2u);
}

}  // namespace
}  // namespace pyrrox::diagnostic_config_summary
