// The node's DNS plan: the four records follow the host's kind, the physical
// DNS servers and the connection's shape; an unusable node changes nothing.
#include "services/runtime/runtime_host/node_connect_dns.h"

#include <vector>

#include <gtest/gtest.h>

#include "services/state/runtime_state_store/attempt_event_capture.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host {
namespace {

using runtime_state::BaseNetworkSnapshot;
using runtime_state::IpStrategy;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyMode;
using runtime_state::ProxyNode;
using runtime_state::ProxyType;
using Texts = std::vector<std::string>;

// The host goes into the link as given, so an IPv6 literal has to arrive in brackets; otherwise
// its colons would run into ":443". `server_host` is a second, optional source for the host, and
// the tests vary the two separately.
ProxyNode node(const std::string& link_host, std::optional<std::string> server_host = {}) {
    ProxyNode n;
    n.id = "node-1";
    n.name = "Frankfurt 1";
    n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@" + link_host + ":443?security=tls";
    n.server_host = std::move(server_host);
    return n;
}

// The order of the two servers matters: the tests compare them as vectors, so a plan that sorted
// or swapped them would fail.
BaseNetworkSnapshot base_network() {
    BaseNetworkSnapshot snapshot;
    snapshot.interface_index = 7;
    snapshot.dns_servers = {"192.168.1.1", "9.9.9.9"};
    return snapshot;
}

// GoogleTest builds a new fixture for each test, so the captured events start afresh and hold only
// what that test's own plans recorded.
class NodeConnectDns : public ::testing::Test {
protected:
    // Plans on a fresh state and returns what the plan wrote into it. The last argument follows
    // whether a snapshot was passed, so by default there is neither a snapshot nor a claim that
    // one was captured. A test that needs an existing state or other arguments calls
    // `plan_node_connect_dns` itself.
    PersistedRuntimeState plan(const ProxyNode& n, std::optional<BaseNetworkSnapshot> base = {},
                               ProxyType type = ProxyType::Proxy, ProxyMode mode = ProxyMode::Rule) {
        PersistedRuntimeState state;
        state.proxy_type = type;
        state.proxy_mode = mode;
        auto planned = plan_node_connect_dns(state, n, base, IpStrategy::Auto, DnsPlanContext::Startup,
                                             "2026-12-17T10:00:00+00:00", base.has_value());
        // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed
        // plan the state is still returned and the caller's checks run on it.
        EXPECT_TRUE(planned) << (planned ? "" : planned.error());
        return state;
    }

    testing::TempMachine machine_;
    runtime_state_store::testing_support::AttemptEventCapture capture_;
};

TEST_F(NodeConnectDns, HostKindDecidesNameOrAddressProtection) {
    struct Case {
        ProxyNode node;
        std::optional<std::string> address;  // pinned and protected by address; otherwise by name
        // The expected host text. It keeps the brackets of an IPv6 literal, while `address` has
        // none: "[2001:db8::1]" here goes with "2001:db8::1" there.
        std::string host;
    };
    const Case cases[] = {
        {node("edge.example.net", " 203.0.113.7 "), "203.0.113.7", "203.0.113.7"},
        {node("edge.example.net", "   "), std::nullopt, "edge.example.net"},
        {node("[2001:db8::1]"), "2001:db8::1", "[2001:db8::1]"},
        // Not strict dotted decimal: a name for the kernel to resolve.
        {node("edge.example.net", "01.2.3.4"), std::nullopt, "01.2.3.4"},
    };
    for (const Case& c : cases) {
        PersistedRuntimeState s = plan(c.node);
        // Exactly one of the two lists is filled in each case, so the checks below also prove that
        // a host protected by address is not listed by name as well, and the reverse.
        const Texts by_name = c.address ? Texts{} : Texts{c.host};
        const Texts by_address = c.address ? Texts{*c.address} : Texts{};
        EXPECT_EQ(s.node_connect_state.domain, c.host);
        EXPECT_EQ(s.node_connect_state.pinned_endpoint_ip, c.address) << c.host;
        EXPECT_EQ(s.node_connect_state.confidence, c.address ? "literal-ip" : "kernel-managed-not-observed");
        EXPECT_EQ(s.protection_plan.protected_domains, by_name) << c.host;
        EXPECT_EQ(s.protection_plan.protected_ips, by_address) << c.host;
        EXPECT_EQ(s.dns_state.protected_domains, by_name) << c.host;
        EXPECT_EQ(s.dns_state.resolver_owner, "sing-box");
        // The policy is optional and is dereferenced below, so its absence has to end the test
        // here.
        ASSERT_TRUE(s.runtime_dns_policy);
        EXPECT_EQ(s.runtime_dns_policy->protect_domains, by_name) << c.host;
        EXPECT_TRUE(s.runtime_dns_policy->bootstrap_dns_servers.empty());
        EXPECT_TRUE(s.runtime_dns_policy->dns_server_domains.empty());
        EXPECT_EQ(s.runtime_dns_policy->ip_strategy, IpStrategy::Auto);
    }
}

// Without a snapshot the server lists stay empty, with no fallback to other servers; with one,
// both the policy and the protection plan carry its servers unchanged.
TEST_F(NodeConnectDns, PhysicalDnsServersComeOnlyFromTheSnapshot) {
    PersistedRuntimeState without = plan(node("edge.example.net"));
    EXPECT_TRUE(without.runtime_dns_policy->direct_dns_servers.empty());
    EXPECT_TRUE(without.protection_plan.dns_server_ips.empty());
    PersistedRuntimeState with = plan(node("edge.example.net"), base_network());
    EXPECT_EQ(with.runtime_dns_policy->direct_dns_servers, (Texts{"192.168.1.1", "9.9.9.9"}));
    EXPECT_EQ(with.protection_plan.dns_server_ips, (Texts{"192.168.1.1", "9.9.9.9"}));

    // One event per plan: index 0 is the plan without a snapshot, index 1 the one with it. The
    // size is asserted first because the indexing below relies on it.
    ASSERT_EQ(capture_.events.size(), 2u);
    EXPECT_EQ(capture_.events[0].key, "nodeConnectDns.kernelManaged");
    // Unobserved servers are recorded as a default-constructed JSON value, which keeps "not
    // observed" apart from a list of servers.
    EXPECT_EQ(capture_.events[0].details["physicalDnsObserved"], json::Value());
    EXPECT_EQ(capture_.events[0].details["baseNetworkObserved"], false);
    EXPECT_EQ(capture_.events[1].details["physicalDnsObserved"], json::Value(Texts{"192.168.1.1", "9.9.9.9"}));
    EXPECT_EQ(capture_.events[1].details["baseNetworkObserved"], true);
    EXPECT_EQ(capture_.events[1].details["context"], "startup");
    EXPECT_EQ(capture_.events[1].details["clientResolutionAttempted"], false);
    EXPECT_EQ(capture_.events[1].details["effectiveIpStrategy"], "auto");
    EXPECT_EQ(capture_.events[1].details["resolverOwner"], "sing-box");
    EXPECT_EQ(capture_.events[1].details["nodeConnectState"], with.node_connect_state.to_value().value());
}

// The second and third plans each differ from the first in one setting, either mode or type. Both
// turn protection back on, so neither TUN nor global mode alone is enough to drop it.
TEST_F(NodeConnectDns, OnlyAGlobalTunLeavesDnsRoutesUnprotected) {
    EXPECT_FALSE(plan(node("edge.example.net"), {}, ProxyType::Tun, ProxyMode::Global).protection_plan.protect_dns_routes);
    EXPECT_TRUE(plan(node("edge.example.net"), {}, ProxyType::Tun, ProxyMode::Rule).protection_plan.protect_dns_routes);
    EXPECT_TRUE(plan(node("edge.example.net"), {}, ProxyType::Proxy, ProxyMode::Global).protection_plan.protect_dns_routes);
}

// The first plan records the cleanup facts; the second runs on the same state as a refresh, with
// no snapshot, no cleanup time and false as its last argument. Those empty inputs must not
// overwrite what the connect recorded.
TEST_F(NodeConnectDns, RefreshResetsLeftoverFlagsAndKeepsTheConnectsCleanupFacts) {
    PersistedRuntimeState s = plan(node("edge.example.net"), base_network());
    // Set by hand to values a plan has to clear, since a fresh state could not show that the
    // refresh resets them.
    s.node_connect_state.requires_controlled_reconnect = true;
    s.node_connect_state.using_stale_results = true;
    s.node_connect_state.refresh_contains_pinned_endpoint = true;
    s.node_connect_state.refresh_candidate_ips = {"198.51.100.1"};
    // Differs from the Auto used by the first plan, so the policy check below can tell a rewritten
    // policy from one left over.
    s.effective_ip_strategy = IpStrategy::Ipv6;
    ASSERT_TRUE(plan_node_connect_dns(s, node("edge.example.net"), std::nullopt, s.effective_ip_strategy,
                                      DnsPlanContext::MetadataRefresh, std::nullopt, false));
    const auto& c = s.node_connect_state;
    EXPECT_FALSE(c.requires_controlled_reconnect || c.using_stale_results);
    EXPECT_EQ(c.refresh_contains_pinned_endpoint, std::nullopt);
    EXPECT_TRUE(c.refresh_candidate_ips.empty());
    EXPECT_TRUE(c.cleanup_before_dns_plan);
    EXPECT_TRUE(c.base_network_captured_after_cleanup);
    // The time `plan` passed for the connect, still there although the refresh passed none.
    EXPECT_EQ(c.cleanup_completed_at, "2026-12-17T10:00:00+00:00");
    EXPECT_EQ(s.runtime_dns_policy->ip_strategy, IpStrategy::Ipv6);
    EXPECT_EQ(capture_.events.back().details["context"], "metadata-refresh");
}

// The attempt has to be opened before the plan for the plan's step to land in its trace; the test
// then reads the summary file back instead of looking at the state in memory.
TEST_F(NodeConnectDns, PlanIsTracedInTheOpenAttempt) {
    namespace trace = runtime_state_store;
    // Stubs with no effect of their own: the fingerprint is absent and publishing reports success.
    trace::RuntimeAttemptHooks hooks;
    hooks.record_transition = [](PersistedRuntimeState&, runtime_state::RuntimeStatus, bool, const std::string&) {};
    hooks.operation_label = [](const std::string&) {};
    hooks.node_fingerprint = [](const PersistedRuntimeState&) { return std::optional<std::string>(); };
    hooks.publish = [](const PersistedRuntimeState&) { return success(); };
    PersistedRuntimeState state;
    ASSERT_TRUE(trace::begin_runtime_attempt(state, trace::RuntimeAttemptStart::Connect, hooks));
    ASSERT_TRUE(plan_node_connect_dns(state, node("[2001:db8::1]"), std::nullopt, IpStrategy::Ipv4,
                                      DnsPlanContext::Startup, std::nullopt, false));

    auto dir = trace::runtime_attempt_trace_dir();
    ASSERT_TRUE(dir) << dir.error();
    auto summary = trace::read_attempt_summary(*dir / std::string(trace::kAttemptSummaryFile));
    // Checked from left to right: the read succeeded, a summary exists, and it has events.
    // `back()` on an empty list would be undefined.
    ASSERT_TRUE(summary && *summary && !(*summary)->events.empty());
    const runtime_state::RuntimeAttemptEvent& last = (*summary)->events.back();
    EXPECT_EQ(last.stage, "node-connect-dns-plan");
    EXPECT_EQ(last.status, "ok");
    EXPECT_EQ(last.message, "configured kernel-owned node resolver; no client pre-resolution");
    // The whole object is compared, so an extra key fails as well as a missing one. The trace
    // carries these four keys, fewer than the captured event, which also holds the observed
    // servers and the IP strategy.
    json::Value expected = json::Value::object();
    expected["clientResolutionAttempted"] = false;
    expected["context"] = "startup";
    expected["nodeConnectState"] = state.node_connect_state.to_value().value();
    expected["resolverOwner"] = "sing-box";
    EXPECT_EQ(last.details, expected);
}

// Starts from a state that is already planned, so a partial overwrite would show against the copy
// taken before the failing call.
TEST_F(NodeConnectDns, UnusableNodeChangesNothing) {
    PersistedRuntimeState s = plan(node("edge.example.net"), base_network());
    const PersistedRuntimeState before = s;
    ProxyNode broken = node("edge.example.net");
    // The host stays the same but the port is 0, which the plan must reject as an invalid URL.
    broken.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@edge.example.net:0";
    // Ipv4 differs from the first plan's Auto, so a policy written before the node was rejected
    // would break the equality below.
    auto planned = plan_node_connect_dns(s, broken, base_network(), IpStrategy::Ipv4, DnsPlanContext::Startup,
                                         std::nullopt, true);
    ASSERT_FALSE(planned);
    // `rfind` with position 0 can match only at the start, so this checks the prefix and leaves
    // the rest of the message free.
    EXPECT_EQ(planned.error().rfind("invalid node URL: ", 0), 0u) << planned.error();
    EXPECT_EQ(s, before);
}

}  // namespace
}  // namespace pyrrox::runtime_host
