// The node transport summary: which keys each status carries, and the flags
// read from the link and the node.
#include "services/recording/normalizers/node_transport_summary.h"

#include <gtest/gtest.h>

#include "foundation/json/writer.h"

namespace pyrrox::diagnostic_normalizers {
namespace {

// An empty url stands for a node that has no link at all, unlike a blank text. The id and the name
// are filled in although the expected texts below do not contain them, so a summary that began to
// write them would fail the exact comparisons.
runtime_state::ProxyNode node_with(std::optional<std::string> url, std::optional<std::string> server_host = {}) {
    runtime_state::ProxyNode node;
    node.id = "n1";
    node.name = "Node";
    node.url = std::move(url);
    node.server_host = std::move(server_host);
    return node;
}

const std::string kUuid = "11111111-2222-3333-4444-555555555555";

TEST(NodeTransportSummary, WithoutALinkOrWithABadOneOnlyTheStatusKeysAreWritten) {
    struct Case {
        runtime_state::ProxyNode node;
        const char* expected;
    };
    // Blank counts as absent: a link of spaces and a tab is "missing-url", and a host of a space
    // and U+3000, the ideographic space, is no override. Spaces around a link are dropped, since
    // the last one gets as far as the port check. The error texts name the problem without quoting
    // the link.
    const Case cases[] = {
        {node_with(std::nullopt), R"({"serverHostOverride":false,"status":"missing-url"})"},
        {node_with("  \t ", " edge.example "), R"({"serverHostOverride":true,"status":"missing-url"})"},
        {node_with("trojan://" + kUuid + "@h.example:443", " \u3000"),
         R"({"addressRedacted":true,"error":"unsupported node scheme","serverHostOverride":false,)"
         R"("status":"invalid-url","uuidRedacted":true})"},
        {node_with(" vless://" + kUuid + "@h.example "),
         R"({"addressRedacted":true,"error":"missing port","serverHostOverride":false,"status":"invalid-url",)"
         R"("uuidRedacted":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::to_compact(summarize_node_transport(c.node)), c.expected);
}

TEST(NodeTransportSummary, APlainLinkGivesEveryKeyWithoutAddressOrId) {
    auto summary = summarize_node_transport(node_with("vless://" + kUuid + "@secret-host.example:8443"));
    // The whole text is compared, so neither the host nor the id can slip in under a new key. The
    // port is reported, and "tcp" and "none" are filled in with their explicit flags false.
    EXPECT_EQ(json::to_compact(summary),
              R"({"addressRedacted":true,"allowInsecure":false,"hostHeaderPresent":false,"network":"tcp",)"
              R"("networkExplicit":false,"pathPresent":false,"port":8443,"realityEnabled":false,"scheme":"vless",)"
              R"("security":"none","securityExplicit":false,"serverHostOverride":false,"serverNamePresent":false,)"
              R"("status":"ok","tlsEnabled":false,"userAgentExplicit":false,"userAgentPresent":false,)"
              R"("userAgentSource":"not-applicable","uuidRedacted":true})");
}

TEST(NodeTransportSummary, FlagsFollowTheLinkAndTheNode) {
    struct Case {
        std::string query;
        std::optional<std::string> node_agent;
        std::optional<bool> node_insecure;
        const char* key;
        json::Value expected;
    };
    // The transport name keeps its spelling, "WS", but is matched without regard to case, so it
    // still gets the default agent. An agent given for tcp is reported as present yet not
    // applicable, and a blank one counts as none. For "allowInsecure" the node's value, when set,
    // wins over the link in both directions.
    const Case cases[] = {
        {"type=WS", {}, {}, "network", "WS"},
        {"type=WS", {}, {}, "userAgentPresent", true},
        {"type=WS", {}, {}, "userAgentSource", "runtime-default"},
        {"type=ws&ua=Mozilla", {}, {}, "userAgentSource", "node-or-url"},
        {"type=ws", "Agent/1", {}, "userAgentSource", "node-or-url"},
        {"type=tcp&user-agent=Mozilla", {}, {}, "userAgentExplicit", true},
        {"type=tcp&user-agent=Mozilla", {}, {}, "userAgentPresent", true},
        {"type=tcp&user-agent=Mozilla", {}, {}, "userAgentSource", "configured-but-not-applicable"},
        {"type=tcp", " ", {}, "userAgentSource", "not-applicable"},
        {"security=", {}, {}, "securityExplicit", true},
        {"security=", {}, {}, "security", "none"},
        {"security=TLS", {}, {}, "tlsEnabled", true},
        {"security=Reality", {}, {}, "realityEnabled", true},
        {"sni=%20", {}, {}, "serverNamePresent", false},
        {"host=cdn.example&path=/ws", {}, {}, "hostHeaderPresent", true},
        {"host=cdn.example&path=/ws", {}, {}, "pathPresent", true},
        {"allowInsecure=1", {}, false, "allowInsecure", false},
        {"allowInsecure=1", {}, {}, "allowInsecure", true},
        {"", {}, true, "allowInsecure", true},
    };
    for (const auto& c : cases) {
        // The last case has an empty query, so its link ends in a bare "?" and must still be
        // accepted.
        auto node = node_with("vless://" + kUuid + "@h.example:443?" + c.query);
        node.user_agent = c.node_agent;
        node.allow_insecure = c.node_insecure;
        auto summary = summarize_node_transport(node);
        // The status comes first because a refused link carries just the status keys, and the
        // comparison after it would then mislead.
        ASSERT_EQ(summary["status"], "ok") << c.query;
        EXPECT_EQ(summary[c.key], c.expected) << c.query << " " << c.key;
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_normalizers
