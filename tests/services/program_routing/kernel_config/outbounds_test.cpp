// The node's outbound, the fixed outbounds and the DNS servers.
#include "services/program_routing/kernel_config/outbounds.h"

#include <functional>

#include <gtest/gtest.h>

namespace pyrrox::kernel_config {
namespace {

// Checks the parts of the configuration that depend on the node and the DNS settings: whether the
// node carries UDP, its own outbound, the list of outbounds around it, the DNS servers, and the
// text that tells whether a node change matters to the configuration. A node starts as a link from
// node_with, is altered field by field, parsed into an endpoint and handed with it to the outbound
// builder. Results are compared as compact JSON text, mostly row by row from tables, so a row
// shows which input decides.
constexpr const char* kNodeUuid = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";

ProxyNode node_with(const std::string& query) {
    ProxyNode n;
    n.id = "n";
    n.name = "Node";
    n.url = std::string("vless://") + kNodeUuid + "@node.example:8443" + (query.empty() ? "" : "?" + query);
    return n;
}

// Strings come back with their JSON quotes, so the bare word absent cannot be confused with a
// member of that value.
std::string member(const json::Value& object, const std::string& key) {
    return object.contains(key) ? object[key].dump() : "absent";
}

std::vector<std::string> tags(const json::Value& outbounds) {
    std::vector<std::string> out;
    for (const auto& o : outbounds) out.push_back(o["tag"].get<std::string>() + "/" + o["type"].get<std::string>());
    return out;
}

// A declared false from either flag beats everything else, as in the fourth row, where quic, the
// allows word and the transport all speak for UDP. Next a declared true is enough. With neither
// flag set, the allows words and then the transport decide. Words match without regard to case or
// punctuation, so HTTP-3 and h.3 both count, but udp-over-tcp does not, since it is carried by
// TCP.
TEST(Outbounds, UdpCapabilityFromDeclaredFlagsAllowsWordsAndTransport) {
    struct Case {
        std::optional<bool> udp, quic;
        std::vector<std::string> allows;
        std::string transport;
        bool expected;
    };
    const std::vector<Case> cases{
        {true, std::nullopt, {}, "tcp", true},
        {true, false, {}, "tcp", false},
        {std::nullopt, true, {}, "tcp", true},
        {false, true, {"udp"}, "quic", false},
        {std::nullopt, std::nullopt, {"HTTP-3"}, "tcp", true},
        {std::nullopt, std::nullopt, {"udp 443"}, "tcp", true},
        {std::nullopt, std::nullopt, {"UDP_Relay"}, "tcp", true},
        {std::nullopt, std::nullopt, {"h.3"}, "tcp", true},
        {std::nullopt, std::nullopt, {"udp-over-tcp"}, "tcp", false},
        {std::nullopt, std::nullopt, {}, "QUIC", true},
        {std::nullopt, std::nullopt, {}, "ws", false},
    };
    // The link is the same in all rows and the transport is passed separately, so a row depends on
    // nothing but its own values. The index names the row on failure.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ProxyNode n = node_with("");
        n.udp_supported = cases[i].udp;
        n.quic_supported = cases[i].quic;
        n.allows = cases[i].allows;
        EXPECT_EQ(node_supports_udp(n, cases[i].transport), cases[i].expected) << "case " << i;
    }
}

TEST(Outbounds, SelectedProxyTlsTransportAndServerFollowTheNodeOverTheLink) {
    // Placed in the expected JSON unescaped, which holds as long as the default user agent has no
    // quote or backslash.
    const std::string ua = "\"" + std::string(kDefaultUserAgent) + "\"";
    struct Case {
        std::string query;
        std::function<void(ProxyNode&)> tweak;
        std::string server, tls, transport;
    };
    // A node's own server host and TLS choice win over the link, but a blank server host falls
    // back to it. The user agent goes the other way: ua=Link beats the node's value. An empty user
    // agent is kept as empty, while an unset one gives the default. A blank sni or host is left
    // out, yet a sni with text keeps its surrounding spaces.
    const std::vector<Case> cases{
        {"", {}, "\"node.example\"", "absent", "absent"},
        {"security=TLS&sni=sni.example", {}, "\"node.example\"",
         R"({"enabled":true,"insecure":false,"server_name":"sni.example"})", "absent"},
        {"security=tls&sni=%20%20", {}, "\"node.example\"", R"({"enabled":true,"insecure":false})", "absent"},
        {"security=tls&sni=%20a.example%20&allowInsecure=1", {}, "\"node.example\"",
         R"({"enabled":true,"insecure":true,"server_name":" a.example "})", "absent"},
        {"security=tls&allowInsecure=1", [](ProxyNode& n) { n.allow_insecure = false; }, "\"node.example\"",
         R"({"enabled":true,"insecure":false})", "absent"},
        {"security=none", [](ProxyNode& n) { n.server_host = "  203.0.113.9 "; }, "\"203.0.113.9\"", "absent",
         "absent"},
        {"", [](ProxyNode& n) { n.server_host = " \t"; }, "\"node.example\"", "absent", "absent"},
        {"type=ws", {}, "\"node.example\"", "absent", R"({"headers":{"User-Agent":)" + ua + R"(},"path":"/","type":"ws"})"},
        // The share link gives no path for an empty "path" parameter, so the outbound's is "/".
        {"type=ws&path=&host=%20", [](ProxyNode& n) { n.user_agent = ""; }, "\"node.example\"", "absent",
         R"({"headers":{"User-Agent":""},"path":"/","type":"ws"})"},
        {"type=ws&path=%2Fw&host=h.example&ua=Link", [](ProxyNode& n) { n.user_agent = "Node"; }, "\"node.example\"",
         "absent", R"({"headers":{"Host":"h.example","User-Agent":"Link"},"path":"/w","type":"ws"})"},
    };
    for (const auto& c : cases) {
        ProxyNode n = node_with(c.query);
        // An empty function means no change to the node, and calling it would throw. The change
        // has to come before the parse, so that the endpoint and the outbound are made from the
        // same node.
        if (c.tweak) c.tweak(n);
        auto endpoint = vless::parse_node_endpoint(n);
        ASSERT_TRUE(endpoint) << c.query << ": " << endpoint.error();
        auto outbound = build_selected_proxy_outbound(n, *endpoint, true, "prefer_ipv4");
        EXPECT_EQ(member(outbound, "server"), c.server) << c.query;
        EXPECT_EQ(member(outbound, "tls"), c.tls) << c.query;
        EXPECT_EQ(member(outbound, "transport"), c.transport) << c.query;
        EXPECT_EQ(member(outbound, "network"), "absent");
        // The node's own name is resolved by dns-local, which has no detour. A server reached
        // through selected-proxy would need the very connection whose address is being looked up.
        EXPECT_EQ(outbound["domain_resolver"].dump(), R"({"server":"dns-local","strategy":"prefer_ipv4"})");
        EXPECT_EQ(outbound["domain_strategy"], "prefer_ipv4");
        EXPECT_EQ(outbound["server_port"], 8443);
        EXPECT_EQ(outbound["uuid"], kNodeUuid);
    }
    EXPECT_EQ(kDefaultUserAgent.size(), 111u);
}

TEST(Outbounds, FixedOutboundsLoseBlockedQuicOnlyForUdpInTun) {
    ProxyNode n = node_with("");
    auto endpoint = vless::parse_node_endpoint(n);
    ASSERT_TRUE(endpoint);
    // blocked-quic has to stay last in this list, because the shorter expectation is made by
    // cutting off the final entry.
    const std::vector<std::string> all{"selected-proxy/vless", "direct/direct",     "direct-dns/direct",
                                       "direct-lan/direct",    "blocked/block",     "blocked-lan-noise/block",
                                       "api/direct",           "blocked-quic/block"};
    std::vector<std::string> without_quic(all.begin(), all.end() - 1);
    for (auto [udp, tun] : {std::pair{true, true}, {true, false}, {false, true}, {false, false}}) {
        auto out = build_kernel_outbounds(build_selected_proxy_outbound(n, *endpoint, udp, "ipv4_only"), udp, tun);
        // The QUIC block is left out for UDP in TUN alone. Outside TUN it stays even when the node
        // carries UDP and no route rule points to it.
        EXPECT_EQ(tags(out), udp && tun ? without_quic : all) << udp << tun;
        // A node without UDP is limited to tcp; one with UDP has no network member, which leaves
        // both open.
        EXPECT_EQ(member(out[0], "network"), udp ? "absent" : "\"tcp\"");
    }
    EXPECT_EQ(kernel_domain_strategy(IpStrategy::Ipv4), "ipv4_only");
    EXPECT_EQ(kernel_domain_strategy(IpStrategy::Auto), "prefer_ipv4");
    EXPECT_EQ(kernel_domain_strategy(IpStrategy::Ipv6), "ipv6_only");
}

TEST(DnsServers, PositionsCountThroughBothListsAndEachEntryPicksItsKind) {
    // The blank first entry gives no server but still uses up position 1, so the tags begin at
    // dns-2. The same four entries give the same tags from either list. Of these, the https server
    // alone goes through selected-proxy.
    const std::vector<std::string> four{" ", "https://1.1.1.1/dns-query", "8.8.8.8", "system"};
    const std::string expected =
        R"([{"detour":"selected-proxy","path":"/dns-query","server":"1.1.1.1","tag":"dns-2","tls":{"enabled":true,"server_name":"1.1.1.1"},"type":"https"},)"
        R"({"server":"8.8.8.8","server_port":53,"tag":"dns-3","type":"udp"},{"tag":"dns-4","type":"local"},)"
        R"({"tag":"dns-local","type":"local"}])";
    for (bool in_second : {false, true}) {
        auto dns = in_second ? build_kernel_dns_servers({}, four) : build_kernel_dns_servers(four, {});
        EXPECT_EQ(dns.servers.dump(), expected);
        EXPECT_EQ(dns.first_tag, "dns-2");
    }
    // dns-local is appended in any case, so the first tag names an existing server even when both
    // lists are empty.
    auto none = build_kernel_dns_servers({}, {});
    EXPECT_EQ(none.servers.dump(), R"([{"tag":"dns-local","type":"local"}])");
    EXPECT_EQ(none.first_tag, "dns-local");

    // A host that parses gets its canonical form, and the query and fragment are cut from the
    // path. A host that does not parse is kept as text without brackets, with /dns-query when no
    // path is given. The scheme is matched in lower case only, and an IPv4 address with a port is
    // not taken as a plain address, so neither of those rows yields a server.
    const std::vector<std::tuple<std::string, std::string, std::string>> https{
        {"https://9.9.9.9", "\"9.9.9.9\"", "\"/\""},
        {"https://[2001:DB8::53]:8443/q?x=1#f", "\"[2001:db8::53]\"", "\"/q\""},
        {"https://bad host", "\"bad host\"", "\"/dns-query\""},
        {"https://[bad host]/p/q", "\"bad host\"", "\"/p/q\""},
        {"HTTPS://9.9.9.9", "absent", "absent"},
        {"9.9.9.9:53", "absent", "absent"},
        {"fe80::1", "\"fe80::1\"", "absent"},
    };
    for (const auto& [entry, server, path] : https) {
        auto dns = build_kernel_dns_servers({entry}, {});
        EXPECT_EQ(member(dns.servers[0], "server"), server) << entry;
        EXPECT_EQ(member(dns.servers[0], "path"), path) << entry;
    }
}

// What the configuration takes from a node: a change of anything the
// kernel's configuration is built from changes the text, and nothing else does.
TEST(NodeConfigurationContent, ChangesExactlyWithWhatTheConfigurationTakesFromTheNode) {
    const ProxyNode base = node_with("security=tls&sni=node.example&type=ws&path=%2Fws");
    const std::string content = node_configuration_content(base);
    EXPECT_NE(content.find("node.example"), std::string::npos) << content;

    struct Case {
        const char* name;
        std::function<void(ProxyNode&)> change;
        bool differs;
    };
    // The first two rows change what only the program shows or stores about a node and must leave
    // the text alone. The rows with a new link keep the query as it is, so the difference comes
    // from the host, port or user id alone.
    const Case cases[] = {
        {"another name, delay and validity", [](ProxyNode& n) { n.name = "Renamed"; n.delay = 42.0; n.valid = !n.valid; }, false},
        {"another id", [](ProxyNode& n) { n.id = "m"; }, false},
        {"another server in the link",
         [](ProxyNode& n) { n.url = std::string("vless://") + kNodeUuid + "@other.example:8443?security=tls&sni=node.example&type=ws&path=%2Fws"; },
         true},
        {"another port", [](ProxyNode& n) { n.url = std::string("vless://") + kNodeUuid + "@node.example:443?security=tls&sni=node.example&type=ws&path=%2Fws"; }, true},
        {"another user id", [](ProxyNode& n) { n.url = "vless://1f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@node.example:8443?security=tls&sni=node.example&type=ws&path=%2Fws"; }, true},
        {"a server host of its own", [](ProxyNode& n) { n.server_host = "198.51.100.7"; }, true},
        {"insecure TLS allowed", [](ProxyNode& n) { n.allow_insecure = true; }, true},
        {"another user agent", [](ProxyNode& n) { n.user_agent = "agent/2"; }, true},
        {"UDP declared", [](ProxyNode& n) { n.udp_supported = true; }, true},
        {"another IP strategy", [](ProxyNode& n) { n.ip_strategy = IpStrategy::Ipv6; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes are made to a copy, so they do not add up from row to row.
        ProxyNode changed = base;
        c.change(changed);
        EXPECT_EQ(node_configuration_content(changed) != content, c.differs);
    }

    // A link that does not parse gives a text with the reason, not an error, so callers can still
    // compare two contents.
    ProxyNode broken = base;
    broken.url = "vless://not a link";
    EXPECT_TRUE(node_configuration_content(broken).starts_with("unreadable node: ")) << node_configuration_content(broken);
}

}  // namespace
}  // namespace pyrrox::kernel_config
