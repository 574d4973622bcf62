// The network-side runtime records: their three written forms, byte for byte,
// and the reading rules particular to each.
#include <gtest/gtest.h>

#include "foundation/json/writer.h"
#include "record_forms.h"
#include "runtime_state/base_network.h"
#include "runtime_state/dns_state.h"
#include "runtime_state/ipv6_egress.h"
#include "runtime_state/node_connect_state.h"
#include "runtime_state/protection.h"

namespace pyrrox::runtime_state {
namespace {

using namespace testing_forms;

BaseNetworkSnapshot ethernet() {
    BaseNetworkSnapshot s;
    s.interface_index = 12;
    s.interface_alias = "Ethernet";
    s.local_ipv4 = "192.168.1.20";
    s.prefix_length = 24;
    s.local_network_cidr = "192.168.1.0/24";
    s.next_hop = "192.168.1.1";
    s.dns_servers = {"192.168.1.1", "192.168.1.2"};
    s.captured_at = "2024-05-01T10:00:00+00:00";
    return s;
}

TEST(BaseNetworkSnapshot, NetworkSignature) {
    BaseNetworkSnapshot s = ethernet();
    const std::string v4 = "ipv4|12|Ethernet|192.168.1.20|192.168.1.1|192.168.1.1,192.168.1.2|ipv6|";
    EXPECT_EQ(compute_network_signature(s), v4 + "unchecked");
    s.ipv6_checked = true;
    EXPECT_EQ(compute_network_signature(s), v4 + "||||");
    s.ipv6_interface_index = 7;
    s.ipv6_interface_alias = "Wi-Fi";
    s.local_ipv6 = "2001:db8::20";
    s.ipv6_next_hop = "fe80::1";
    s.ipv6_prefix_length = 64;
    EXPECT_EQ(compute_network_signature(s), v4 + "7|Wi-Fi|2001:db8::20|fe80::1|64");
    // Prefix, network and capture time take no part.
    BaseNetworkSnapshot other = s;
    other.prefix_length = 16;
    other.local_network_cidr.reset();
    other.captured_at = "later";
    EXPECT_EQ(compute_network_signature(other), compute_network_signature(s));
    s.dns_servers.clear();
    s.ipv6_checked = false;
    EXPECT_EQ(compute_network_signature(s), "ipv4|12|Ethernet|192.168.1.20|192.168.1.1||ipv6|unchecked");
    s.network_signature = "stored";
    EXPECT_EQ(compute_network_signature(s), "stored");
}

TEST(BaseNetworkSnapshot, LocalNetworkCidr) {
    EXPECT_EQ(local_network_cidr("192.168.1.20", 24), "192.168.1.0/24");
    EXPECT_EQ(local_network_cidr("10.1.2.3", 0), "0.0.0.0/0");
    EXPECT_EQ(local_network_cidr("10.1.2.3", 32), "10.1.2.3/32");
    EXPECT_EQ(local_network_cidr("10.1.2.3", 33), std::nullopt);
    EXPECT_EQ(local_network_cidr("fe80::1", 24), std::nullopt);
}

TEST(BaseNetworkSnapshot, Forms) {
    BaseNetworkSnapshot s = ethernet();
    EXPECT_EQ(s.serialize(),
              R"({"interfaceIndex":12,"interfaceAlias":"Ethernet","localIpv4":"192.168.1.20","prefixLength":24,)"
              R"("localNetworkCidr":"192.168.1.0/24","nextHop":"192.168.1.1","dnsServers":["192.168.1.1","192.168.1.2"],)"
              R"("ipv6InterfaceIndex":null,"ipv6InterfaceAlias":null,"localIpv6":null,"ipv6PrefixLength":null,)"
              R"("ipv6NextHop":null,"ipv6Checked":false,"networkSignature":null,"capturedAt":"2024-05-01T10:00:00+00:00"})");
    std::string pretty = s.serialize_pretty();  // the cache file: no line feed after the brace
    EXPECT_EQ(pretty.substr(0, 25), "{\n  \"interfaceIndex\": 12,");
    EXPECT_EQ(pretty.substr(pretty.size() - 3), "\"\n}");
    EXPECT_EQ(value_text(s),
              R"({"capturedAt":"2024-05-01T10:00:00+00:00","dnsServers":["192.168.1.1","192.168.1.2"],)"
              R"("interfaceAlias":"Ethernet","interfaceIndex":12,"ipv6Checked":false,"ipv6InterfaceAlias":null,)"
              R"("ipv6InterfaceIndex":null,"ipv6NextHop":null,"ipv6PrefixLength":null,"localIpv4":"192.168.1.20",)"
              R"("localIpv6":null,"localNetworkCidr":"192.168.1.0/24","networkSignature":null,"nextHop":"192.168.1.1","prefixLength":24})");
}

TEST(BaseNetworkSnapshot, Reading) {
    const std::string full = ethernet().serialize();
    auto without = [&](const std::string& key) {
        json::Value v = json::Value::parse(full);
        v.erase(key);
        auto r = BaseNetworkSnapshot::from_value(v);
        return r ? r->serialize() : "error: " + r.error();
    };
    EXPECT_EQ(without("ipv6Checked"), full);
    EXPECT_EQ(without("networkSignature"), full);
    EXPECT_EQ(without("capturedAt"), "error: missing field `capturedAt`");
    json::Value both = json::Value::parse(full);
    both.erase("interfaceIndex");
    both.erase("capturedAt");
    EXPECT_EQ(BaseNetworkSnapshot::from_value(both).error(), "missing field `interfaceIndex`");
    json::Value wide = json::Value::parse(full);
    wide["prefixLength"] = 300;
    EXPECT_EQ(BaseNetworkSnapshot::from_value(wide).error(), "invalid value: integer `300`, expected u8");

    auto array_of = [&](std::size_t n) {
        json::Value values = json::Value::array();
        json::Value object = json::Value::parse(full);
        for (const auto& f : BaseNetworkSnapshot::schema().fields()) values.push_back(object[std::string(f.key)]);
        while (values.size() > n) values.erase(values.size() - 1);
        while (values.size() < n) values.push_back(nullptr);
        auto r = BaseNetworkSnapshot::from_value(values);
        return r ? std::string("ok") : r.error();
    };
    EXPECT_EQ(array_of(15), "ok");
    EXPECT_EQ(array_of(16), "invalid length 16, expected fewer elements in array");
    EXPECT_EQ(array_of(10), "invalid length 14, expected struct BaseNetworkSnapshot with 15 elements");
    EXPECT_EQ(array_of(5), "invalid length 5, expected struct BaseNetworkSnapshot with 15 elements");
}

TEST(Ipv6EgressState, FormsAndReading) {
    EXPECT_EQ(Ipv6EgressState{}.serialize(),
              R"({"available":null,"checkedAt":null,"networkSignature":null,"publicIp":null,"failureReason":null})");
    Ipv6EgressState down;
    down.available = false;
    down.failure_reason = "no_non_tun_ipv6_default_route";
    EXPECT_EQ(from_value<Ipv6EgressState>(down.serialize().c_str()), down.serialize());
    EXPECT_EQ(value_text(down),
              R"({"available":false,"checkedAt":null,"failureReason":"no_non_tun_ipv6_default_route","networkSignature":null,"publicIp":null})");
    EXPECT_EQ(from_value<Ipv6EgressState>("{}"), Ipv6EgressState{}.serialize());
    EXPECT_EQ(from_value<Ipv6EgressState>("[null,null,null,null,null]"), Ipv6EgressState{}.serialize());
    EXPECT_EQ(from_value<Ipv6EgressState>("null"), "error: invalid type: null, expected struct Ipv6EgressState");
    EXPECT_EQ(from_value<Ipv6EgressState>("[null,null,null,null]"),
              "error: invalid length 4, expected struct Ipv6EgressState with 5 elements");
}

TEST(ProtectionRecords, FormsAndReading) {
    EXPECT_EQ(ProtectionPlan{}.serialize(),
              R"({"protectedDomains":[],"protectedIps":[],"dnsServerIps":[],"protectDnsRoutes":true,"refreshedAt":null})");
    EXPECT_EQ(value_text(ProtectionPlan{}),
              R"({"dnsServerIps":[],"protectDnsRoutes":true,"protectedDomains":[],"protectedIps":[],"refreshedAt":null})");
    EXPECT_EQ(from_value<ProtectionPlan>(R"({"protectedDomains":[],"protectedIps":[],"dnsServerIps":[]})"), ProtectionPlan{}.serialize());
    EXPECT_EQ(from_value<ProtectionPlan>(R"({"protectedDomains":[],"protectedIps":[]})"), "error: missing field `dnsServerIps`");
    EXPECT_EQ(from_value<ProtectionPlan>("[[],[],[],true]"), "error: invalid length 4, expected struct ProtectionPlan with 5 elements");
    EXPECT_EQ(from_value<ProtectionPlan>("null"), "error: invalid type: null, expected struct ProtectionPlan");

    EXPECT_EQ(EnforcementState{}.serialize(),
              R"({"routesApplied":false,"wfpEnabled":false,"ipv6RouteApplied":false,"ipv6RouteFailureReason":null,)"
              R"("lastRefreshFingerprint":null,"lastUpdatedAt":null,"failureReason":null})");
    EXPECT_EQ(value_text(EnforcementState{}),
              R"({"failureReason":null,"ipv6RouteApplied":false,"ipv6RouteFailureReason":null,"lastRefreshFingerprint":null,)"
              R"("lastUpdatedAt":null,"routesApplied":false,"wfpEnabled":false})");
    EXPECT_EQ(from_value<EnforcementState>(R"({"routesApplied":false,"wfpEnabled":false})"), EnforcementState{}.serialize());
    EXPECT_EQ(from_value<EnforcementState>("[true,false,true]"), "error: invalid length 5, expected struct EnforcementState with 7 elements");
    EXPECT_EQ(from_value<EnforcementState>("[true,false,true,null,null,null]"),
              "error: invalid length 6, expected struct EnforcementState with 7 elements");
    EXPECT_EQ(from_value<EnforcementState>("[true]"), "error: invalid length 1, expected struct EnforcementState with 7 elements");

    CoreDialObservation dial;
    dial.ip = "203.0.113.7";
    dial.outbound_tag = "selected-proxy";
    dial.observed_at = "2024-05-01T10:00:00+00:00";
    dial.source = "control-api";
    EXPECT_EQ(dial.serialize(),
              R"({"domain":null,"ip":"203.0.113.7","outboundTag":"selected-proxy","observedAt":"2024-05-01T10:00:00+00:00","source":"control-api"})");
    EXPECT_EQ(from_value<CoreDialObservation>(dial.serialize().c_str()), dial.serialize());
    auto absent = json::kind::Optional<json::kind::Record<CoreDialObservation>>::from_value(nullptr);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
    EXPECT_EQ(from_value<CoreDialObservation>(R"(["d","1.2.3.4","t","at"])"),
              "error: invalid length 4, expected struct CoreDialObservation with 5 elements");

    EXPECT_EQ(refresh_fingerprint({"1.2.3.4", "9.9.9.9", true, "1.2.3.4", "sig", false, "tun", "global"}),
              "prot=1.2.3.4|dns=9.9.9.9|protect_dns=true|pinned=1.2.3.4|base=sig|ks=false|mode=tun/global");
}

TEST(DnsRecords, DefaultsFormsAndReading) {
    EXPECT_EQ(DnsState{}.serialize(),
              R"({"resolverOwner":null,"protectedDomains":[],"resolutions":[],"directResolutions":[],"bootstrapResolutions":[],)"
              R"("lastRefreshedAt":null,"lastRefreshAttemptAt":null,"minTtlSeconds":null,"recommendedRefreshAfterSeconds":null,)"
              R"("nextRefreshAt":null,"usingStaleResults":false,"failureReason":null,"policyFailureReason":null})");
    EXPECT_EQ(from_value<DnsState>(R"({"protectedDomains":[]})"), DnsState{}.serialize());
    EXPECT_EQ(from_value<DnsState>("{}"), "error: missing field `protectedDomains`");

    EXPECT_EQ(from_value<RuntimeDnsPolicy>(R"({"directDnsServers":[],"bootstrapDnsServers":[],"protectDomains":[],"dnsServerDomains":[]})"),
              R"({"directDnsServers":[],"bootstrapDnsServers":[],"protectDomains":[],"dnsServerDomains":[],"ipStrategy":"ipv4","resolvedAt":null})");
    EXPECT_EQ(from_value<RuntimeDnsPolicy>(R"({"directDnsServers":[],"bootstrapDnsServers":[],"protectDomains":[],"dnsServerDomains":[],"ipStrategy":"IPv4"})"),
              "error: unknown variant `IPv4`, expected one of `ipv4`, `auto`, `ipv6`");

    const char* sample = R"({"domain":"d","server":"s","transport":"udp","source":"direct","resolvedAt":"t"})";
    EXPECT_EQ(from_value<DnsResolutionAttemptSample>(sample),
              R"({"domain":"d","server":"s","transport":"udp","recordType":"","answers":[],"ttlSeconds":null,"source":"direct",)"
              R"("latencyMs":null,"resolvedAt":"t","error":null,"attemptIndex":0})");
    EXPECT_EQ(from_value<DnsResolutionResult>(sample), "error: missing field `answers`");

    DnsResolutionAttemptSample s;
    s.latency_ms = 5;
    EXPECT_EQ(value_text(s),
              R"({"answers":[],"attemptIndex":0,"domain":"","error":null,"latencyMs":5,"recordType":"","resolvedAt":"",)"
              R"("server":"","source":"","transport":"","ttlSeconds":null})");

    // A latency beyond 64 bits is written whole, but has no value form.
    DnsResolutionResult big;
    big.latency_ms = static_cast<LatencyMs>(1) << 64;
    DnsState state;
    state.resolutions = {big};
    EXPECT_NE(state.serialize_pretty().find("\"latencyMs\": 18446744073709551616,"), std::string::npos);
    EXPECT_EQ(value_text(state), "error: number out of range");
    EXPECT_EQ(DnsState::deserialize(state.serialize()).value(), state);
}

TEST(NodeConnectStateRecord, DefaultAndArrayForms) {
    const char* kDefault =
        R"({"resolutionOwner":null,"nodeId":null,"nodeName":null,"domain":null,"domainSource":null,"resolvedIps":[],)"
        R"("allResolvedIps":[],"pinnedEndpointIp":null,"pinnedEndpointSource":null,"dnsServer":null,"transport":null,)"
        R"("recordType":null,"ttlSeconds":null,"resolvedAt":null,"confidence":null,"dnsResultDiverged":false,)"
        R"("perServerResults":[],"cleanupBeforeDnsPlan":false,"cleanupCompletedAt":null,"baseNetworkCapturedAfterCleanup":false,)"
        R"("refreshCandidateIps":[],"refreshContainsPinnedEndpoint":null,"refreshChangedPinnedEndpoint":false,)"
        R"("routeProtectionKeptPinnedIp":false,"requiresControlledReconnect":false,"usingStaleResults":false,"failureReason":null})";
    EXPECT_EQ(NodeConnectState{}.serialize(), kDefault);
    EXPECT_EQ(from_value<NodeConnectState>("{}"), kDefault);
    auto three = NodeConnectState::from_value(json::Value::parse(R"(["sing-box","n1","Node"])"));
    ASSERT_TRUE(three);
    EXPECT_EQ(three->node_name, "Node");
    EXPECT_EQ(three->domain, std::nullopt);
    json::Value defaults = json::Value::parse(kDefault);
    json::Value too_long = json::Value::array();
    for (const auto& f : NodeConnectState::schema().fields()) too_long.push_back(defaults[std::string(f.key)]);
    EXPECT_TRUE(NodeConnectState::from_value(too_long));
    too_long.push_back(nullptr);
    EXPECT_EQ(NodeConnectState::from_value(too_long).error(), "invalid length 28, expected fewer elements in array");
    EXPECT_EQ(from_value<NodeConnectState>(R"({"cleanupBeforeDnsPlan":"true"})"),
              "error: invalid type: string \"true\", expected a boolean");
}

}  // namespace
}  // namespace pyrrox::runtime_state
