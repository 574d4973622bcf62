/*
 * Feeds hand-made proxy nodes to build_node_connect_state and checks how the result names the
 * host, pins an address and carries the clean-up facts. One helper builds a node from an id and a
 * host, a second runs the builder and unwraps its result, and the tests that expect success chain
 * the two. The refresh test passes the state of an earlier build back in as the state in place, so
 * the order of its builds matters.
 */
#include "services/runtime/runtime_host/node_connect_plan.h"

#include <gtest/gtest.h>

namespace pyrrox::runtime_host {
namespace {

runtime_state::ProxyNode node(const std::string& id, const std::string& host, std::optional<std::string> server_host = {}) {
    runtime_state::ProxyNode n;
    n.id = id;
    n.name = "Node " + id;
    n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@" + host + ":443?security=tls";
    n.server_host = std::move(server_host);
    return n;
}

runtime_state::NodeConnectState plan(const runtime_state::ProxyNode& n, const runtime_state::NodeConnectState& in_place = {},
                                     bool refresh = false, std::optional<std::string> cleanup = {}) {
    // The last two fields are kept opposite: a plan that is not a refresh sends false and true,
    // the same pair the failure test spells out by hand.
    auto built = build_node_connect_state(in_place, {n, std::move(cleanup), refresh, !refresh});
    EXPECT_TRUE(built) << (built ? "" : built.error());
    // A failed build is already reported by the expectation above; the default state only lets the
    // caller finish without reading a value that is not there.
    return built ? *built : runtime_state::NodeConnectState{};
}

TEST(NodeConnectPlan, HostNameIsLeftToTheKernel) {
    auto s = plan(node("n1", "edge.example.net"));
    EXPECT_EQ(s.resolution_owner, "sing-box");
    EXPECT_EQ(s.node_id, "n1");
    EXPECT_EQ(s.node_name, "Node n1");
    EXPECT_EQ(s.domain, "edge.example.net");
    EXPECT_EQ(s.domain_source, "node-url-outbound-host");
    EXPECT_TRUE(s.resolved_ips.empty() && s.all_resolved_ips.empty());
    EXPECT_EQ(s.pinned_endpoint_ip, std::nullopt);
    EXPECT_EQ(s.confidence, "kernel-managed-not-observed");
    EXPECT_TRUE(s.cleanup_before_dns_plan);
    EXPECT_TRUE(s.base_network_captured_after_cleanup);
}

TEST(NodeConnectPlan, LiteralAddressesArePinnedInBothFamilies) {
    // An IPv4 server host with white space around it.
    auto v4 = plan(node("n1", "edge.example.net", " 203.0.113.7 "));
    EXPECT_EQ(v4.domain, "203.0.113.7");
    EXPECT_EQ(v4.domain_source, "literal-outbound-ip");
    EXPECT_EQ(v4.resolved_ips, std::vector<std::string>{"203.0.113.7"});
    EXPECT_EQ(v4.all_resolved_ips, v4.resolved_ips);
    EXPECT_EQ(v4.pinned_endpoint_ip, "203.0.113.7");
    EXPECT_EQ(v4.pinned_endpoint_source, "literal-ip");
    EXPECT_EQ(v4.confidence, "literal-ip");
    // A link's IPv6 host keeps its brackets as the domain; the pinned address has none.
    auto v6 = plan(node("n2", "[2001:db8::1]"));
    EXPECT_EQ(v6.domain, "[2001:db8::1]");
    EXPECT_EQ(v6.domain_source, "literal-outbound-ip");
    EXPECT_EQ(v6.pinned_endpoint_ip, "2001:db8::1");
    EXPECT_EQ(v6.resolved_ips, std::vector<std::string>{"2001:db8::1"});
    // A blank server host falls back to the link's host.
    EXPECT_EQ(plan(node("n3", "edge.example.net", "   ")).domain, "edge.example.net");
}

TEST(NodeConnectPlan, RefreshKeepsTheCleanupFactsOnlyForTheSameNode) {
    auto n = node("n1", "edge.example.net");
    auto connected = plan(n, {}, false, "2024-05-01T10:00:00+00:00");
    auto same = plan(n, connected, true);
    EXPECT_TRUE(same.cleanup_before_dns_plan);
    EXPECT_TRUE(same.base_network_captured_after_cleanup);
    EXPECT_EQ(same.cleanup_completed_at, "2024-05-01T10:00:00+00:00");
    // The state in place still belongs to n1 while the node is n2, so a refresh alone is not
    // enough to inherit the flags and the time.
    auto changed = plan(node("n2", "other.example.net"), connected, true);
    EXPECT_FALSE(changed.cleanup_before_dns_plan);
    EXPECT_FALSE(changed.base_network_captured_after_cleanup);
    EXPECT_EQ(changed.cleanup_completed_at, std::nullopt);
}

TEST(NodeConnectPlan, UnusableNodeFailsWithTheParserText) {
    runtime_state::ProxyNode broken = node("n1", "edge.example.net");
    broken.url.reset();
    auto built = build_node_connect_state({}, {broken, std::nullopt, false, true});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "invalid node URL: missing URL");
}

}  // namespace
}  // namespace pyrrox::runtime_host
