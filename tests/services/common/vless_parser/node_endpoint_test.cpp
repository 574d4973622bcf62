// Share links and node endpoints: one table of links, accepted with their exact
// endpoint or refused with their exact text.
#include "services/common/vless_parser/node_endpoint.h"

#include <gtest/gtest.h>

namespace pyrrox::vless {
namespace {

constexpr const char* kUuid = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";

std::string link(const std::string& rest) { return std::string("vless://") + kUuid + "@" + rest; }

// The endpoint as one comparable line.
std::string describe(const Result<NodeEndpoint>& r) {
    if (!r) return "error: " + r.error();
    const NodeEndpoint& e = *r;
    auto opt = [](const std::optional<std::string>& s) { return s ? "'" + *s + "'" : std::string("-"); };
    return "host=" + e.host + " uuid=" + e.uuid + " port=" + std::to_string(e.port) + " security=" + e.security +
           (e.security_explicit ? "!" : "") + " transport=" + e.transport + (e.transport_explicit ? "!" : "") +
           " sni=" + opt(e.server_name) + " hostHeader=" + opt(e.host_header) + " path=" + opt(e.path) +
           " ua=" + opt(e.user_agent) + " insecure=" + (e.allow_insecure ? "1" : "0");
}

ProxyNode node(std::optional<std::string> url, std::optional<std::string> server_host = std::nullopt) {
    ProxyNode n;
    n.id = "n1";
    n.name = "Node";
    n.url = std::move(url);
    n.server_host = std::move(server_host);
    return n;
}

struct Case {
    std::string url;
    std::optional<std::string> server_host;
    std::string outcome;
};

const std::string kPlain = std::string("uuid=") + kUuid;

TEST(NodeEndpoint, LinksTable) {
    const std::string u = std::string("uuid=") + kUuid;
    const Case cases[] = {
        // The plain link: defaults everywhere.
        {link("example.com:443"), {},
         "host=example.com " + u + " port=443 security=none transport=tcp sni=- hostHeader=- path=- ua=- insecure=0"},
        {"VLESS://" + std::string(kUuid) + "@Example.COM:443", {},
         "host=Example.COM " + u + " port=443 security=none transport=tcp sni=- hostHeader=- path=- ua=- insecure=0"},
        {"  " + link("example.com:443") + "\t", {},
         "host=example.com " + u + " port=443 security=none transport=tcp sni=- hostHeader=- path=- ua=- insecure=0"},
        // Parameters.
        {link("h:8443?security=%20TLS%20&type=WS&sni=a&sni=b&host=two+words&path=%2Fws%3Fx%3Dy&ua=A&user-agent=B&allowInsecure=True#frag"), {},
         "host=h " + u + " port=8443 security=tls! transport=ws! sni='a' hostHeader='two words' path='/ws?x=y' ua='A' insecure=1"},
        {link("h:1?security=&sni=&allowInsecure=TRUE&userAgent=C"), {},
         "host=h " + u + " port=1 security=none! transport=tcp sni=- hostHeader=- path=- ua='C' insecure=0"},
        // Names are matched decoded: an escaped name counts, the first of its pairs wins.
        {link("h:1?%73ni=enc&sni=plain&t%79pe=ws&user%2Dagent=D&ua=E&pa+th=x"), {},
         "host=h " + u + " port=1 security=none transport=ws! sni='enc' hostHeader=- path=- ua='D' insecure=0"},
        {link("h:1?allowInsecure=1&path=%E2%9C%93&host=%FF"), {},
         "host=h " + u + " port=1 security=none transport=tcp sni=- hostHeader='\xEF\xBF\xBD' path='\xE2\x9C\x93' ua=- insecure=1"},
        // Hosts: IPv6 keeps its brackets, an opaque host outside ASCII stays percent-encoded.
        {link("[2001:DB8:0:0:0:0:0:1]:443"), {},
         "host=[2001:db8::1] " + u + " port=443 security=none transport=tcp sni=- hostHeader=- path=- ua=- insecure=0"},
        {link("b\xC3\xBC" "cher.de:443"), {},
         "host=b%C3%BCcher.de " + u + " port=443 security=none transport=tcp sni=- hostHeader=- path=- ua=- insecure=0"},
        {"vless://0f1e2d3c4b5a69788a9bacbdcedfe0f1@h:443", {},
         "host=h uuid=0f1e2d3c4b5a69788a9bacbdcedfe0f1 port=443 security=none transport=tcp sni=- hostHeader=- path=- ua=- insecure=0"},
        // A bare colon after the UUID is an empty password, which the parser drops.
        {"vless://" + std::string(kUuid) + ":@h:443", {},
         "host=h " + u + " port=443 security=none transport=tcp sni=- hostHeader=- path=- ua=- insecure=0"},

        // Refusals, in the order the checks run.
        {"", {}, "error: invalid node URL: missing URL"},
        {"   ", {}, "error: invalid node URL: missing URL"},
        {"vmess://" + std::string(kUuid) + "@h:443", {}, "error: invalid node URL: unsupported node scheme"},
        {"trojan://x@h:443", {}, "error: invalid node URL: unsupported node scheme"},
        {"example.com:443", {}, "error: invalid node URL: unsupported node scheme"},
        {"//example.com", {}, "error: invalid node URL: relative URL without a base"},
        {"https://exa mple.com/", {}, "error: invalid node URL: invalid domain character"},
        {"https://xn--a.com/", {}, "error: invalid node URL: invalid international domain name"},
        {"https://a\xE2\x80\x8D" "b.com/", {}, "error: invalid node URL: invalid international domain name"},
        {"http://1.2.3.256/", {}, "error: invalid node URL: invalid IPv4 address"},
        {"vless://" + std::string(kUuid) + ":secret@h:443", {}, "error: invalid node URL: password credential is not supported"},
        {link("h"), {}, "error: invalid node URL: missing port"},
        {"vless://h", {}, "error: invalid node URL: missing port"},
        {"vless://@h:443", {}, "error: invalid node URL: missing uuid"},
        {link(":443"), {}, "error: invalid node URL: empty host"},
        {link(""), {}, "error: invalid node URL: missing host"},
        {"vless:opaque", {}, "error: invalid node URL: missing host"},
        {link("h:70000"), {}, "error: invalid node URL: invalid port number"},
        {link("h:44x"), {}, "error: invalid node URL: invalid port number"},
        {link("[2001:db8::1%25eth0]:443"), {}, "error: invalid node URL: invalid IPv6 address"},
        {link("[2001:db8::1:443"), {}, "error: invalid node URL: invalid IPv6 address"},
        {link("h<x:443"), {}, "error: invalid node URL: invalid domain character"},
        // An opaque host keeps percent escapes as text: a percent-encoded NUL never becomes a NUL.
        {link("h%00x:443"), {},
         "host=h%00x " + u + " port=443 security=none transport=tcp sni=- hostHeader=- path=- ua=- insecure=0"},
        {link("h:0"), {}, "error: invalid node URL: port must be greater than zero"},
        {"vless://{" + std::string(kUuid) + "}@h:443", {}, "error: invalid node URL: malformed UUID"},
        {"vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f@h:443", {}, "error: invalid node URL: malformed UUID"},
        {link("h:1?type=grpc"), {}, "error: invalid node URL: unsupported transport 'grpc'"},
        {link("h:1?type="), {}, "error: invalid node URL: unsupported transport ''"},
        {link("h:1?security=REALITY"), {}, "error: invalid node URL: unsupported security 'reality'"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(parse_node_endpoint(node(c.url, c.server_host))), c.outcome) << c.url;
}

TEST(NodeEndpoint, ServerHostOverride) {
    const std::string u = std::string("uuid=") + kUuid;
    const std::string rest = " port=443 security=none transport=tcp sni=- hostHeader=- path=- ua=- insecure=0";
    const Case cases[] = {
        // An empty host is rebuilt with the override, kept as written.
        {link(":443"), "  Node.Example.COM ", "host=Node.Example.COM " + u + rest},
        // The rebuilt link is parsed again, so its host comes out as the link's
        // parser serializes it; the override itself passed the IDNA check.
        {link(":443"), "b\xC3\xBC" "cher.de", "host=b%C3%BCcher.de " + u + rest},
        {link(":443"), "[2001:db8::1]", "host=[2001:db8::1] " + u + rest},
        {link(":443"), "203.0.113.7", "host=203.0.113.7 " + u + rest},
        // Without a port the rebuilt link still fails.
        {link(""), "node.example", "error: invalid node URL: missing port"},
        // A link with its own host keeps it; the override must still be valid.
        {link("own.example:443"), "other.example", "host=own.example " + u + rest},
        {link("own.example:443"), "other.example:8443", "error: invalid node serverHost: expected a domain or IP without scheme, path, or port"},
        {link(":443"), "https://x.example", "error: invalid node serverHost: expected a domain or IP without scheme, path, or port"},
        {link(":443"), "x.example/path", "error: invalid node serverHost: expected a domain or IP without scheme, path, or port"},
        {link(":443"), "2001:db8::1", "error: invalid node serverHost: expected a domain or IP without scheme, path, or port"},
        {link(":443"), "bad\xE2\x80\x8Dhost", "error: invalid node serverHost: expected a domain or IP without scheme, path, or port"},
        {link(":443"), "a%2Fb", "error: invalid node serverHost: expected a domain or IP without scheme, path, or port"},
        {link(":443"), "1.2.3.300", "error: invalid node serverHost: expected a domain or IP without scheme, path, or port"},
        // Blank means no override.
        {link(":443"), "   ", "error: invalid node URL: empty host"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parse_node_endpoint(node(c.url, c.server_host))), c.outcome) << c.url << " / " << *c.server_host;
    }
}

TEST(NodeEndpoint, HostileInputNeverCrashes) {
    std::string long_link = link(std::string(100000, 'a') + ":443?" + std::string(100000, '%'));
    EXPECT_TRUE(parse_node_endpoint(node(long_link)));
    EXPECT_EQ(describe(parse_node_endpoint(node("vless://\xFF\xFE@h:443"))), "error: invalid node URL: malformed UUID");
    EXPECT_EQ(describe(parse_node_endpoint(node(std::string("vless://a\0b@h:443", 17)))), "error: invalid node URL: malformed UUID");
    EXPECT_FALSE(parse_node_endpoint(node(link("[" + std::string(5000, ':') + "]:1"))));
}

}  // namespace
}  // namespace pyrrox::vless
