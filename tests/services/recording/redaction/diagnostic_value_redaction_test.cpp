// One string of a diagnostic report, redacted by its key and the run's mode.
#include "services/recording/redaction/diagnostic_value_redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace pyrrox::diagnostic_redaction {
namespace {

constexpr bool kDebug = true;
constexpr bool kDefault = false;

struct ValueCase {
    std::string key;
    bool debug;
    std::string value;
    std::string expected;
};

TEST(DiagnosticValueRedaction, StagesByKeyAndMode) {
    const std::string uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    const ValueCase cases[] = {
        // 1. secret keys, both modes, whatever the value.
        {"accessToken", kDebug, "plain", "[REDACTED]"},
        {"AUTHMODE", kDefault, "", "[REDACTED]"},
        {"userPassword", kDebug, "x", "[REDACTED]"},
        {"clientSecret", kDefault, "x", "[REDACTED]"},
        {"DeviceId", kDebug, "x", "[REDACTED]"},
        {"device_id", kDebug, "x", "[REDACTED]"},
        {"nodeUuid", kDebug, "x", "[REDACTED]"},
        // 2. node keys, default mode only.
        {"serverHost", kDefault, "edge.example.net", "[REDACTED]"},
        {"serverHost", kDebug, "edge.example.net", "edge.example.net"},
        {"selectedNodeId", kDefault, "n1", "[REDACTED]"},
        {"selectedNodeId", kDebug, "n1", "n1"},
        // Node ids are the nodes' names: the debug mode keeps them as names.
        {"selectedNodeId", kDebug, "HK b831381d63244d53ad4f8cda48b30811 edge.example.net",
         "HK [REDACTED-UUID] edge.example.net"},
        {"nodeIdPresent", kDefault, "yes", "yes"},
        // The node before a switch is a node id, however its key says it.
        {"activeNodeBeforeSwitch", kDefault, "n1", "[REDACTED]"},
        {"activeNodeBeforeSwitch", kDebug, "n1", "n1"},
        // A node's name: the free-text redaction, and no host in the default mode.
        {"nextNodeName", kDefault, "HK b831381d63244d53ad4f8cda48b30811 edge.example.net", "HK [REDACTED-UUID] [REDACTED-DOMAIN]"},
        {"nextNodeName", kDebug, "HK b831381d63244d53ad4f8cda48b30811 edge.example.net", "HK [REDACTED-UUID] edge.example.net"},
        {"urlHost", kDefault, "h", "[REDACTED]"},
        {"effectiveHost", kDefault, "h", "[REDACTED]"},
        {"connect_host", kDefault, "h", "h"},  // "connecthost" only, as written
        {"SNI", kDefault, "h", "[REDACTED]"},
        {"sniHost", kDefault, "h", "h"},
        // 3. a whole link, both modes; a word before it defeats the stage.
        {"note", kDebug, "vless://" + uuid + "@h:443", "[REDACTED-PROXY-URL]"},
        {"note", kDefault, "SSR://abc", "[REDACTED-PROXY-URL]"},
        {"note", kDefault, "Hysteria2://h:1", "[REDACTED-PROXY-URL]"},
        {"note", kDefault, "https://example.com/a", "https://example.com/a"},
        {"note", kDefault, "x vless://u@h:1", "[REDACTED-AUTH-URL]"},
        // 4. domains and addresses, default mode only.
        {"host", kDefault, "", "[REDACTED-DOMAIN]"},
        {"excludedNodeConnectDomain", kDefault, "edge.example.net", "[REDACTED-DOMAIN]"},
        {"excludedNodeConnectDomain", kDebug, "edge.example.net", "edge.example.net"},
        // The launch's outbound host classification: the node's domain or address.
        {"nodeConnectDomain", kDefault, "127.0.2.7", "[REDACTED-DOMAIN]"},
        {"nodeConnectDomain", kDefault, "edge.example.net", "[REDACTED-DOMAIN]"},
        {"nodeConnectDomain", kDebug, "127.0.2.7", "127.0.2.7"},
        {"Host", kDefault, "example.com", "[REDACTED-DOMAIN]"},
        {"domains", kDefault, "10.0.0.1", "[REDACTED-DOMAIN]"},
        {"host", kDefault, "GEOSITE:cn", "GEOSITE:cn"},
        {"protectedDomains", kDefault, "tcp,udp", "tcp,udp"},
        {"host", kDefault, "tcp,udp,x", "[REDACTED-DOMAIN]"},
        {"host", kDebug, "example.com", "example.com"},
        {"ip", kDefault, "192.168.1.10", "[REDACTED-IP]"},
        // Every other address of a text goes by the address rule, under any
        // key, with its port, zone or leading zeros; the keep list stays.
        {"ip", kDefault, "192.168.1.10:443", "[REDACTED-IP]"},
        // A bracketed address, with or without a port, is an address too:
        // whole under an IP key, in place under any other.
        {"ip", kDefault, "[::1]", "[REDACTED-IP]"},
        {"ip", kDefault, "[::1]:443", "[REDACTED-IP]"},
        {"localIp", kDefault, "[127.0.2.8]:18620", "[REDACTED-IP]"},
        {"detail", kDefault, "refused at [192.0.2.8]:18620", "refused at [REDACTED-IP]"},
        {"detail", kDefault, "refused at [127.0.2.8]:18620", "refused at [127.0.2.8]:18620"},
        {"detail", kDefault, "[2001:db8::1] down", "[REDACTED-IP] down"},
        {"detail", kDebug, "refused at [127.0.2.8]:18620", "refused at [127.0.2.8]:18620"},
        {"ip", kDebug, "[::1]", "[::1]"},
        {"ip", kDefault, "10.0.0.0/8", "10.0.0.0/8"},
        {"ip", kDefault, "fe80::1%eth0", "[REDACTED-IP]"},
        {"ip", kDefault, "010.0.0.1", "[REDACTED-IP]"},
        {"nextHop", kDefault, "::ffff:10.0.0.1", "[REDACTED-IP]"},
        {"description", kDefault, "8.8.8.8", "[REDACTED-IP]"},
        {"address", kDefault, "8.8.8.8", "[REDACTED-IP]"},
        {"gateway", kDefault, "8.8.8.8:53", "[REDACTED-IP]"},
        {"address", kDefault, "172.19.0.2", "172.19.0.2"},
        // The client's own TUN DNS servers stay where the kernel configuration
        // names them; any other address there goes, and so do they elsewhere.
        {"tunDnsServers", kDefault, "172.19.0.2", "172.19.0.2"},
        {"tunDnsServers", kDefault, "fdfe:dcba:9876::2", "fdfe:dcba:9876::2"},
        {"tunDnsServers", kDefault, "172.19.0.3", "[REDACTED-IP]"},
        {"tunDnsServers", kDefault, "8.8.8.8", "[REDACTED-IP]"},
        {"dnsServers", kDefault, "172.19.0.2", "[REDACTED-IP]"},
        {"ip", kDebug, "8.8.8.8", "8.8.8.8"},
        // 5. credentials beside an at sign; TUN route references are not.
        {"message", kDefault, "login user@example.com failed", "login user@example.com failed"},
        {"message", kDefault, "user@example.com at 10:30", "[REDACTED-AUTH-VALUE]"},
        {"message", kDebug, "proxy http://u:p@h:8080 refused", "[REDACTED-AUTH-URL]"},
        {"routes", kDefault, "routes: [\"tun-ipv4-default@if12\", tun-ipv6-default@if7):", 
         "routes: [\"tun-ipv4-default@if12\", tun-ipv6-default@if7):"},
        {"routes", kDefault, "routes: tun-ipv4-default@ifX", "[REDACTED-AUTH-VALUE]"},
        {"routes", kDefault, "routes: tun-ipv4-default@if4294967296", "[REDACTED-AUTH-VALUE]"},
        {"routes", kDefault, "routes: tun-ipv4-default@if4294967295", "routes: tun-ipv4-default@if4294967295"},
        // 6. secret assignments inside the text.
        {"message", kDefault, "password=hunter2; next", "password=[REDACTED]; next"},
        {"message", kDefault, "{\"token\": \"abc\\\"def\", \"n\": 1}", "{\"token\": \"[REDACTED]\", \"n\": 1}"},
        {"message", kDefault, "Authorization: Bearer abc.def, next", "Authorization: [REDACTED], next"},
        {"message", kDefault, "access_token=a&token=b", "access_token=[REDACTED]&token=[REDACTED]"},
        {"message", kDefault, "mytoken=a x-token=b", "mytoken=a x-token=b"},
        {"message", kDefault, "token=", "token="},
        {"message", kDefault, "token = \"open", "token = \"open"},
        {"message", kDefault, "secret=tail", "secret=[REDACTED]"},
        {"message", kDefault, "token=a password=b", "token=[REDACTED] password=[REDACTED]"},
        {"message", kDefault, "api_key : 'k1' and client_secret=\"s\"", "api_key : '[REDACTED]' and client_secret=\"[REDACTED]\""},
        {"message", kDefault, "token is fine", "token is fine"},
        // The mend: a link after a word, in either mode, never reaches a report.
        {"message", kDefault, "failed: vmess://eyJhZGQiOiJ4In0= retry", "failed: [REDACTED-PROXY-URL] retry"},
        {"message", kDebug, "failed: SSR://abc", "failed: [REDACTED-PROXY-URL]"},
        {"message", kDebug, "a TUIC://h:1,b", "a [REDACTED-PROXY-URL]"},
        // 7. UUID tokens: whole runs of 36 with four hyphens, every occurrence.
        {"message", kDebug, "id " + uuid + " again " + uuid, "id [REDACTED-UUID] again [REDACTED-UUID]"},
        {"message", kDefault, "x0123456789-abcdef-0123456789-abcd-efy", "x[REDACTED-UUID]y"},
        {"message", kDefault, "a" + uuid, "a" + uuid},  // a hexadecimal digit touches it
        {"message", kDefault, uuid + "-", uuid + "-"},
        {"message", kDefault, uuid + " then ff" + uuid, "[REDACTED-UUID] then ff[REDACTED-UUID]"},
        {"message", kDefault, "b831381d-6324-4d53-ad4f8cda48b308110", "b831381d-6324-4d53-ad4f8cda48b308110"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_diagnostic_value(c.value, c.key, c.debug), c.expected)
            << c.key << (c.debug ? " debug: " : " default: ") << c.value;
    }
}

TEST(DiagnosticValueRedaction, ASecondRunChangesNothingButDomainMarkers) {
    const std::pair<std::string, std::string> cases[] = {
        {"message", "token=a user@h at 10:30"}, {"message", "x vless://u@h"}, {"note", "password=\"p\"; b831381d-6324-4d53-ad4f-8cda48b30811"},
        {"ip", "1.2.3.4"}, {"host", "geoip:cn"},
    };
    for (const auto& [key, value] : cases) {
        for (bool debug : {false, true}) {
            const std::string once = redact_diagnostic_value(value, key, debug);
            EXPECT_EQ(redact_diagnostic_value(once, key, debug), once) << key << ": " << value;
        }
    }
    // Under a domain key a whole-value marker of the first run is a domain value.
    EXPECT_EQ(redact_diagnostic_value("vless://h", "host", kDefault), "[REDACTED-PROXY-URL]");
    EXPECT_EQ(redact_diagnostic_value("[REDACTED-PROXY-URL]", "host", kDefault), "[REDACTED-DOMAIN]");
}

TEST(UuidTokenRedaction, WholeRunsAndEveryOccurrence) {
    const std::string a = "b831381d-6324-4d53-ad4f-8cda48b30811";
    const std::string b = a.substr(4) + "2222";  // four hyphens, 36 long
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {a, "[REDACTED-UUID]"},
        {"\"" + a + "\"", "\"[REDACTED-UUID]\""},
        // A run of 37 holds it, so it stays unless a whole run names the text.
        {a + "0", a + "0"},
        {a + "0 " + a, "[REDACTED-UUID]0 [REDACTED-UUID]"},
        // Texts are replaced in the order their whole runs appear: b overlaps
        // a inside the long run a + "2222", so the first taken wins there.
        {a + " " + b + " " + a + "2222", "[REDACTED-UUID] [REDACTED-UUID] [REDACTED-UUID]2222"},
        {b + " " + a + " " + a + "2222", "[REDACTED-UUID] [REDACTED-UUID] b831[REDACTED-UUID]"},
        {"----------------------------------ab", "----------------------------------ab"},  // 34 hyphens
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
        {"\xC3" + a + "\xA9", "\xC3[REDACTED-UUID]\xA9"},  // no whole character touches it
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(redact_uuid_tokens(text), expected) << text;
}

}  // namespace
}  // namespace pyrrox::diagnostic_redaction
