// Own TUN, virtual and physical adapters; their interfaces and gateways; the
// preferred gateway per family and the classification of default routes.
#include "services/network/system_route/adapter_classes.h"

#include <gtest/gtest.h>

#include "foundation/perf/counters.h"
#include "foundation/sha256.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

using platform::sim::FaultKind;

// The parse result is dereferenced unchecked, so pass only literals that parse.
ip::Address addr(const std::string& text) { return *ip::parse_address(text); }

// The cases pin two ways for a name to count as own: it starts with "pyrrox" and has "tun"
// somewhere after it, with or without a separator, or it holds "wintun" at any position. The
// prefix alone is not enough, and "tun pyrrox" fails because the order matters.
TEST(OwnTunName, FoldsAsciiOnly) {
    struct Case {
        std::string name;
        bool own;
    };
    for (const auto& c : std::vector<Case>{
             {"Pyrrox TUN", true},
             {"PYRROX-Tun 2", true},
             {"pyrroxtun", true},
             {"My Wintun adapter", true},
             {"Pyrrox", false},
             {"pyrrox tap", false},
             {"", false},
             {"tun pyrrox", false},
             {"\xC3\x9C" "PYRROX TUN", false},  // text before the prefix
             {"PYRROX T\xC3\x9CN", false},        // a non-ASCII capital is not folded into "tun"
         }) {
        EXPECT_EQ(is_own_tun_adapter_name(c.name), c.own) << c.name;
    }
}

// The defaults describe an adapter that the physical walks accept, so a test changes just the
// field it is about. Both interface indexes start at 5; a test that expects particular indexes has
// to set them.
NativeAdapterRow row(std::string alias, std::string description, std::uint32_t type = 6) {
    NativeAdapterRow r;
    r.alias = std::move(alias);
    r.description = std::move(description);
    r.interface_type = type;
    r.oper_status = 1;
    r.access_type = 2;
    r.connection_type = 1;
    r.interface_index = 5;
    r.ipv6_interface_index = 5;
    return r;
}

// The rows with types 131, 23 and 53 have ordinary names, so the type alone makes them virtual,
// while 71 stays physical. Words are matched as plain substrings, which is why harmless names such
// as "Metaphysical LAN" are classed as virtual too.
TEST(VirtualAdapter, TypesNamesAndWords) {
    struct Case {
        NativeAdapterRow adapter;
        bool is_virtual;
    };
    for (const auto& c : std::vector<Case>{
             {row("Ethernet", "Intel(R) Ethernet Connection"), false},
             {row("Wi-Fi", "Qualcomm Atheros Wireless Network Adapter", 71), false},
             {row("Ethernet 2", "Intel(R) Ethernet", 131), true},
             {row("Ethernet 2", "Intel(R) Ethernet", 23), true},
             {row("Ethernet 2", "Intel(R) Ethernet", 53), true},
             {row("Local Area Connection", "TAP-Windows Adapter V9"), true},
             {row("vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter"), true},
             {row("Ethernet 3", "Pyrrox TUN"), true},
             {row("Ethernet", "Metaphysical LAN"), true},  // "tap" inside a longer word
             {row("Tunnel Valley LAN", "Realtek"), true},  // "tun" inside a longer word
             {row("Corp", "Cisco AnyConnect VPN Virtual Miniport"), true},
         }) {
        EXPECT_EQ(is_virtual_adapter(c.adapter), c.is_virtual) << c.adapter.alias << " / " << c.adapter.description;
    }
}

// The rejected adapters keep index 5 from row(), so a 5 in either result list would show that one
// of them slipped through.
TEST(PhysicalWalks, YieldOnlyPhysicalInterfacesAndUsableGateways) {
    auto ethernet = row("Ethernet", "Intel");
    ethernet.interface_index = 12;
    ethernet.ipv6_interface_index = 12;
    ethernet.gateways = {addr("192.168.1.1"), addr("127.0.0.1"), addr("169.254.1.1"), addr("0.0.0.0"),
                         addr("fe80::1"),     addr("ff02::1"),   addr("::1"),         addr("::")};
    auto wifi_v4_only = row("Wi-Fi", "Wireless", 71);
    wifi_v4_only.interface_index = 7;
    wifi_v4_only.ipv6_interface_index = 0;
    wifi_v4_only.gateways = {addr("10.0.0.1"), addr("fe80::2")};  // no IPv6 index: the IPv6 gateway is skipped
    auto shared = row("Mobile", "Broadband");
    shared.connection_type = 2;  // not dedicated
    shared.gateways = {addr("10.1.0.1")};
    auto down = row("Ethernet 4", "Intel");
    down.oper_status = 2;
    down.gateways = {addr("10.2.0.1")};
    // Here and in wintun below, type, status and description equal those of the accepted ethernet
    // row, so only the alias can rule the adapter out.
    auto former = row("ZarodeDUV TUN", "Intel");
    former.interface_type = 6;
    former.gateways = {addr("10.3.0.1")};
    auto wintun = row("my WINTUN", "Intel");
    wintun.gateways = {addr("10.4.0.1")};
    std::vector<NativeAdapterRow> adapters{ethernet, down, wifi_v4_only, shared, former, wintun};

    std::vector<std::pair<std::uint32_t, std::string>> gateways;
    // The walk remembers its position between calls and the loop ends at the first empty result,
    // so the index loop below needs a walk of its own.
    AdapterWalk gateway_walk(adapters);
    while (auto g = next_physical_gateway(gateway_walk)) gateways.emplace_back(g->interface_index, ip::format_address(g->address));
    // Results come in adapter order and, within an adapter, in gateway order; nothing is sorted,
    // so 12 stands before 7.
    EXPECT_EQ(gateways, (std::vector<std::pair<std::uint32_t, std::string>>{
                            {12, "192.168.1.1"}, {12, "fe80::1"}, {7, "10.0.0.1"}}));

    std::vector<std::uint32_t> indexes;
    AdapterWalk index_walk(adapters);
    while (auto i = next_physical_interface_index(index_walk)) indexes.push_back(*i);
    // An adapter yields its IPv4 index and then its IPv6 index, even when they are equal: ethernet
    // gives 12 twice. Wi-Fi gives 7 once, as its IPv6 index of 0 means there is none. Sorting and
    // removing duplicates is left to list_physical_interface_indexes.
    EXPECT_EQ(indexes, (std::vector<std::uint32_t>{12, 12, 7}));
}

TEST(PhysicalLists, AFreshMachineHasEthernetAsItsOnePhysicalAdapter) {
    testing::TempMachine machine;
    auto indexes = list_physical_interface_indexes();
    ASSERT_TRUE(indexes.ok()) << indexes.error();
    EXPECT_EQ(*indexes, (std::vector<std::uint32_t>{12}));
    auto candidates = list_physical_gateway_candidates();
    ASSERT_TRUE(candidates.ok()) << candidates.error();
    EXPECT_EQ(*candidates, (std::vector<GatewayCandidate>{{12, addr("192.168.1.1")}, {12, addr("fe80::1")}}));
    // The family is given in Windows numbers, 2 for IPv4 and 23 for IPv6. It filters the
    // candidates first, so the same interface 12 answers with a different gateway for each.
    EXPECT_EQ(pick_lowest_metric_interface(*candidates, 2), (GatewayCandidate{12, addr("192.168.1.1")}));
    EXPECT_EQ(pick_lowest_metric_interface(*candidates, 23), (GatewayCandidate{12, addr("fe80::1")}));

    std::set<std::uint32_t> physical(indexes->begin(), indexes->end());
    auto v4 = windows_tun_recovery::read_ip_forward_table(2);
    auto v6 = windows_tun_recovery::read_ip_forward_table(23);
    ASSERT_TRUE(v4.ok() && v6.ok());
    // The flags stand for a physical IPv4 default route, a physical IPv6 one and one through a
    // TUN, in that order. The TUN index set passed here is empty, so the last must be false.
    EXPECT_EQ(classify_default_routes(*v4, *v6, {}, physical), (DefaultRouteFlags{true, true, false}));
}

TEST(PhysicalLists, SortedAcrossAdaptersWithoutDuplicates) {
    testing::TempMachine machine;
    auto second = testing::add_adapters({testing::ethernet_adapter("Ethernet 2", 9)}).front();
    testing::add_route(testing::route_entry(second, "0.0.0.0", 0, "10.0.0.1"));
    testing::add_route(testing::route_entry(second, "0.0.0.0", 0, "10.0.0.1", 5));  // the same gateway twice
    testing::add_route(testing::route_entry(second, "0.0.0.0", 0, "9.0.0.1"));
    auto candidates = list_physical_gateway_candidates();
    ASSERT_TRUE(candidates.ok()) << candidates.error();
    EXPECT_EQ(*candidates, (std::vector<GatewayCandidate>{{9, addr("9.0.0.1")},
                                                          {9, addr("10.0.0.1")},
                                                          {12, addr("192.168.1.1")},
                                                          {12, addr("fe80::1")}}));
    EXPECT_EQ(*list_physical_interface_indexes(), (std::vector<std::uint32_t>{9, 12}));
}

TEST(LowestMetric, TiesGoToTheEarlierAndUnreadableMetricsLose) {
    testing::TempMachine machine;
    testing::add_adapters({testing::ethernet_adapter("Ethernet 2", 9, 25), testing::ethernet_adapter("Wired 3", 20, 10)});
    std::vector<GatewayCandidate> candidates{{9, addr("10.0.0.1")}, {12, addr("192.168.1.1")}, {12, addr("fe80::1")}};
    // 9 and 12 both have metric 25: the earlier wins.
    EXPECT_EQ(pick_lowest_metric_interface(candidates, 2), candidates[0]);
    candidates.push_back({20, addr("172.16.0.1")});
    // Interface 20 has metric 10 against 25 for the others, so it wins although it comes last in
    // the list.
    EXPECT_EQ(pick_lowest_metric_interface(candidates, 2), candidates[3]);
    // The fault hits interface 20 only. Its metric can no longer be read, so the choice falls back
    // to the tie between 9 and 12 instead of failing as a whole.
    testing::inject_fault(testing::fault("GetIpInterfaceEntry", FaultKind::Fail, 1168, "20"));
    auto before = perf::performance_counter_table().slot_values(perf::CounterSlot::RouteInterfaceGet);
    EXPECT_EQ(pick_lowest_metric_interface(candidates, 2), candidates[0]);
    auto after = perf::performance_counter_table().slot_values(perf::CounterSlot::RouteInterfaceGet);
    // Three reads for four candidates: 9, 12 and 20 are asked once each, while the fe80::1 entry
    // is of the other family and costs no call. Differences are compared because the earlier picks
    // have already been counted.
    EXPECT_EQ(after.attempts - before.attempts, 3u);
    EXPECT_EQ(after.errors - before.errors, 1u);
    // Three ways to end with no choice: an empty list, a family that no candidate has, and a list
    // holding only the other family.
    EXPECT_FALSE(pick_lowest_metric_interface({}, 2).has_value());
    EXPECT_FALSE(pick_lowest_metric_interface(candidates, 7).has_value());
    EXPECT_FALSE(pick_lowest_metric_interface({{9, addr("10.0.0.1")}}, 23).has_value());

    // This relies on the fault injected above still being in place; the direct read reports the
    // failure that the pick passed over.
    auto entry = read_ip_interface_entry(2, 20);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), "GetIpInterfaceEntry failed family=2 interface_index=20 status=1168");
}

// The remaining fields stay zero, so the address family is carried by the parsed prefix alone.
platform::net::MibIpforwardRow2 route_row(std::uint32_t index, const std::string& destination, std::uint8_t length) {
    platform::net::MibIpforwardRow2 row{};
    row.interface_index = index;
    row.destination_prefix.prefix = *platform::sim::parse_ip(destination);
    row.destination_prefix.prefix_length = length;
    return row;
}

TEST(DefaultRoutes, TunIndexCountsOnlyAsTunAndShortPrefixesAreNotDefaults) {
    // Only the second row is a default route: the first has length 1, and the third has length 0
    // but a destination other than 0.0.0.0.
    std::vector v4{route_row(12, "0.0.0.0", 1), route_row(30, "0.0.0.0", 0), route_row(12, "10.0.0.0", 0)};
    std::vector v6{route_row(12, "::", 0)};
    // Index 30 is in both sets, and the TUN set takes precedence: its route raises the TUN flag
    // and leaves the physical IPv4 flag false.
    EXPECT_EQ(classify_default_routes(v4, v6, {30}, {12, 30}), (DefaultRouteFlags{false, true, true}));
    // With 30 in neither set, its default route counts for nothing and all flags stay false.
    EXPECT_EQ(classify_default_routes(v4, {}, {}, {12}), (DefaultRouteFlags{}));
    // An IPv6 row in the IPv4 list still counts by its own family.
    EXPECT_EQ(classify_default_routes(v6, {}, {}, {12}), (DefaultRouteFlags{false, true, false}));
}

TEST(InterfaceFingerprint, HashesTheGuidAsWindowsKeepsIt) {
    testing::TempMachine machine;
    // Windows stores the first three GUID fields little-endian, so in memory this one begins 33 22
    // 11 00 55 44 77 66. No byte value repeats, so a swap within a field changes the digest.
    auto index = testing::add_adapter({{"alias", "Fixed"}, {"guid", "{00112233-4455-6677-8899-AABBCCDDEEFF}"}});
    auto fingerprint = interface_guid_fingerprint(index);
    ASSERT_TRUE(fingerprint.ok()) << fingerprint.error();
    EXPECT_EQ(*fingerprint, "sha256:ee3f93acf44c3ae70d6f0a2c05db43c6fe766f5e4b7bb55cb290167a2792dd6b");
    // No adapter has index 77; the failed lookup must come back as an error naming the index and
    // status, not as a fingerprint of an empty GUID.
    auto missing = interface_guid_fingerprint(77);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "GetIfEntry2 failed interface_index=77 status=2");
}

}  // namespace
}  // namespace pyrrox::system_route
