// A new physical network taken over into the runtime state in memory.
#include <gtest/gtest.h>

#include "services/network/base_network/adopt.h"

namespace pyrrox::base_network {
namespace {

using runtime_state::BaseNetworkSnapshot;
using runtime_state::PersistedRuntimeState;

// Checks how adopt_base_network_snapshot rewrites a runtime state in place from a newly captured
// network. wifi() supplies the new network without a network_signature, and running_state()
// supplies a state still filled from an earlier one. The two tests differ in whether a DNS policy
// exists beforehand and whether the snapshot already carries a signature.
BaseNetworkSnapshot wifi() {
    BaseNetworkSnapshot s;
    s.interface_index = 13;
    s.interface_alias = "Wi-Fi";
    s.local_ipv4 = "192.168.8.20";
    s.prefix_length = 24;
    s.next_hop = "192.168.8.1";
    s.dns_servers = {"192.168.8.1", "9.9.9.9"};
    s.captured_at = "2025-03-04T05:06:07+00:00";
    return s;
}

// The egress fields get non-default values on purpose, so one that survives the adoption breaks
// the whole-struct comparison in the first test.
PersistedRuntimeState running_state() {
    auto state = PersistedRuntimeState::make_default();
    state.ipv6_egress_state.available = true;
    state.ipv6_egress_state.public_ip = "2001:db8::99";
    state.ipv6_egress_state.checked_at = "2025-03-04T05:00:00+00:00";
    state.ipv6_egress_state.failure_reason = "old";
    state.ipv6_egress_state.network_signature = "ipv4|12|Ethernet|...";
    state.protection_plan.dns_server_ips = {"192.168.1.1"};
    state.protection_plan.protected_domains = {"node.example"};
    return state;
}

TEST(AdoptBaseNetwork, TheNewNetworkReplacesTheOldOneEverywhereItIsKept) {
    auto state = running_state();
    state.runtime_dns_policy.emplace();
    state.runtime_dns_policy->direct_dns_servers = {"192.168.1.1"};
    state.runtime_dns_policy->protect_domains = {"node.example"};
    const auto snapshot = wifi();
    adopt_base_network_snapshot(state, snapshot);

    EXPECT_EQ(state.base_network, snapshot);
    EXPECT_EQ(state.session_baseline, snapshot);
    // Everything but the signature is left at its default, so the old public address, check time
    // and failure reason must be gone. The signature is built from the snapshot: index 13, alias,
    // address, next hop, then the DNS servers joined by commas. It ends in "unchecked" because
    // wifi() records no IPv6 check.
    runtime_state::Ipv6EgressState only_signature;
    only_signature.network_signature = "ipv4|13|Wi-Fi|192.168.8.20|192.168.8.1|192.168.8.1,9.9.9.9|ipv6|unchecked";
    EXPECT_EQ(state.ipv6_egress_state, only_signature);
    EXPECT_EQ(state.protection_plan.dns_server_ips, snapshot.dns_servers);
    EXPECT_EQ(state.protection_plan.protected_domains, std::vector<std::string>{"node.example"});
    EXPECT_EQ(state.runtime_dns_policy->direct_dns_servers, snapshot.dns_servers);
    EXPECT_EQ(state.runtime_dns_policy->protect_domains, std::vector<std::string>{"node.example"});
}

TEST(AdoptBaseNetwork, NoDnsPolicyIsCreatedAndAStoredSignatureIsKept) {
    auto state = running_state();
    auto snapshot = wifi();
    // A signature already present is used as it is, not rebuilt from the fields.
    snapshot.network_signature = "as captured";
    adopt_base_network_snapshot(state, snapshot);
    EXPECT_FALSE(state.runtime_dns_policy);
    EXPECT_EQ(state.ipv6_egress_state.network_signature, "as captured");
    EXPECT_EQ(state.protection_plan.dns_server_ips, snapshot.dns_servers);
}

}  // namespace
}  // namespace pyrrox::base_network
