// Default routes in Windows' order of preference, and the local IPv6 egress
// preconditions, over simulated machines.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "services/network/ipv6_egress/default_routes.h"
#include "services/network/ipv6_egress/local_ipv6_egress.h"
#include "services/network/windows_tun_recovery/native_readers.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::ipv6_egress {
namespace {

using platform::sim::FaultKind;
using windows_tun_recovery::sockaddr_of;

// Checks how default routes are chosen and ranked, and how that ranking feeds the decision whether
// a machine has a usable local IPv6 egress. The selection tests work on plain rows built by row()
// and a map of interface metrics. The others lay out a simulated network and go through the
// simulated system calls, where faults can be injected. check_local_ipv6_egress then goes through
// the candidates in order until one has a working adapter, an IPv6 next hop and a preferred global
// address. Tests on a simulated machine create it first, clear its default network and only then
// add their own.
net::MibIpforwardRow2 row(std::uint32_t index, const std::string& destination, std::uint8_t length,
                          const std::string& next_hop, std::uint32_t metric) {
    net::MibIpforwardRow2 r{};
    r.interface_index = index;
    r.destination_prefix.prefix = sockaddr_of(*ip::parse_address(destination));
    r.destination_prefix.prefix_length = length;
    r.next_hop = sockaddr_of(*ip::parse_address(next_hop));
    r.metric = metric;
    return r;
}

// A fresh machine without its default Ethernet adapter (and so without routes):
// each test lays out the network it needs.
void clear_default_network() {
    testing::edit_network([](nlohmann::json& network) { platform::sim::remove_adapter(network, 12); });
}

// Reduces candidates to their interface indexes, so a test can state an expected order without
// repeating metrics and next hops.
std::vector<std::uint32_t> order(const std::vector<DefaultRouteCandidate>& candidates) {
    std::vector<std::uint32_t> indexes;
    for (const auto& c : candidates) indexes.push_back(c.interface_index);
    return indexes;
}

TEST(DefaultRoutes, MetricsAreComparedOneAfterTheOtherNeverAdded) {
    // Route metric 0 on interface metric 50 beats route metric 25 on interface
    // metric 5, although the sums would order them the other way.
    std::vector rows{row(7, "0.0.0.0", 0, "192.168.1.1", 25), row(3, "0.0.0.0", 0, "10.0.0.1", 0)};
    // The sums would be 25 + 5 = 30 for interface 7 and 0 + 50 = 50 for interface 3. Interface 7
    // also comes first in the table, so neither adding the metrics nor keeping the input order
    // gives the expected result.
    auto selected = select_default_routes(net::kAfInet, rows, {{3, 50}, {7, 5}});
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0], (DefaultRouteCandidate{3, 0, 50, *ip::parse_address("10.0.0.1")}));
    EXPECT_EQ(selected[1], (DefaultRouteCandidate{7, 25, 5, *ip::parse_address("192.168.1.1")}));
}

TEST(DefaultRoutes, SelectionKeepsOnlyDefaultRowsOfTheFamilyInStableOrder) {
    // With route metric 0 this row would lead the IPv4 result if its next hop family were not
    // checked.
    auto odd_hop = row(9, "0.0.0.0", 0, "192.168.9.1", 0);
    odd_hop.next_hop.family = 17;  // neither 2 nor 23: not a candidate
    std::vector rows{
        row(4, "0.0.0.0", 0, "192.168.4.1", 10),
        row(5, "10.0.0.0", 8, "192.168.5.1", 0),      // not a default route
        row(6, "0.0.0.0", 0, "fe80::6", 10),          // an IPv4 default through an IPv6 next hop
        row(8, "0.0.0.0", 0, "192.168.8.1", 10),      // ties with 4 and 6: table order
        row(2, "::", 0, "fe80::2", 0),                // the other family
        row(1, "0.0.0.0", 0, "192.168.1.1", 10),      // unknown interface: unreadable metric, last of its route metric
        odd_hop,
    };
    // Interface 1 is left out on purpose, so its candidate gets the unreadable metric instead of
    // being dropped.
    const InterfaceMetrics metrics{{4, 5}, {6, 5}, {8, 5}};
    auto v4 = select_default_routes(net::kAfInet, rows, metrics);
    // Interfaces 4, 6 and 8 all compare as route metric 10, then interface metric 5, so they keep
    // their table order. Interface 1 has the same route metric and falls behind them on the
    // interface metric alone.
    EXPECT_EQ(order(v4), (std::vector<std::uint32_t>{4, 6, 8, 1}));
    EXPECT_EQ(v4[1].next_hop, *ip::parse_address("fe80::6"));
    EXPECT_EQ(v4[3].interface_metric, kUnreadableInterfaceMetric);
    EXPECT_EQ(order(select_default_routes(net::kAfInet6, rows, metrics)), (std::vector<std::uint32_t>{2}));
    // A family that is neither IPv4 nor IPv6 gives an empty list.
    EXPECT_TRUE(select_default_routes(0, rows, metrics).empty());
}

TEST(DefaultRoutes, ReadsTheLiveTableAndAFailedInterfaceMetricSortsLast) {
    testing::TempMachine machine;
    clear_default_network();
    // The interface metrics are 20, 40 and 10, and the three default routes share route metric 5,
    // so the interface metric alone decides their order.
    testing::add_adapters({testing::ethernet_adapter("Ethernet", 12, 20), testing::ethernet_adapter("Wi-Fi", 13, 40),
                           testing::ethernet_adapter("USB", 14, 10)});
    testing::add_route(testing::route_entry(14, "0.0.0.0", 0, "192.168.14.1", 5));
    testing::add_route(testing::route_entry(13, "0.0.0.0", 0, "192.168.13.1", 5));
    testing::add_route(testing::route_entry(12, "0.0.0.0", 0, "192.168.12.1", 5));
    // A subnet route with the lowest route metric: if its prefix length of 24 were ignored,
    // interface 12 would be listed twice.
    testing::add_route(testing::route_entry(12, "192.168.12.0", 24, "0.0.0.0", 0));
    // The last argument limits the fault to interface 14. Its metric of 10 would have put it
    // first; once unreadable, it goes last but is still listed.
    testing::inject_fault(testing::fault("GetIpInterfaceEntry", FaultKind::Fail, 1168, "14"));

    auto routes = read_default_routes(net::kAfInet);
    ASSERT_TRUE(routes.ok()) << routes.error();
    EXPECT_EQ(order(*routes), (std::vector<std::uint32_t>{12, 13, 14}));
    EXPECT_EQ(routes->back().interface_metric, kUnreadableInterfaceMetric);
    EXPECT_EQ(testing::calls_seen("GetIpInterfaceEntry"), 1u) << "one read per distinct interface";

    auto ipv6 = read_default_routes(net::kAfInet6);
    ASSERT_TRUE(ipv6.ok()) << ipv6.error();
    // A family without default routes is a success with an empty list, which callers can tell
    // apart from an unreadable table.
    EXPECT_TRUE(ipv6->empty());

    // Limited to family 2, which is IPv4. The family and the status both reappear in the error
    // text.
    testing::inject_fault(testing::fault("GetIpForwardTable2", FaultKind::Fail, 8, "2"));
    auto failed = read_default_routes(net::kAfInet);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "GetIpForwardTable2 failed family=2 status=8");
}

TEST(GlobalIpv6Address, OnlyNonLocalUnicastScopesCount) {
    // These include both ends of the excluded ranges. fe80::/10 reaches up to febf, and fc00::/7
    // covers both fc and fd. The plain IPv4 address is refused for its family, whatever its scope.
    for (const char* local : {"::", "::1", "ff02::1", "fe80::1", "febf::1", "fc00::1", "fd7a:7079:7272::2", "10.0.0.1"}) {
        EXPECT_FALSE(is_global_ipv6_address(*ip::parse_address(local))) << local;
    }
    // fec0 lies just past the link-local range and fe00 just past the unique-local one, so both
    // count as global here. An IPv4-mapped address is still an IPv6 address and passes as well,
    // although the IPv4 address inside it is private.
    for (const char* global : {"2001:db8::5", "fec0::1", "fe00::1", "::ffff:10.0.0.1", "2606:4700::1111"}) {
        EXPECT_TRUE(is_global_ipv6_address(*ip::parse_address(global))) << global;
    }
}

// An adapter with an IPv6 default route through fe80::1.
std::uint32_t ethernet_with_ipv6_route(const std::string& alias, std::uint32_t index, std::uint32_t route_metric = 0) {
    // No unicast address is added, so the caller decides which scopes the adapter has.
    testing::add_adapter(testing::ethernet_adapter(alias, index));
    testing::add_route(testing::route_entry(index, "::", 0, "fe80::1", route_metric));
    return index;
}

void set_dad_state(std::uint32_t index, const std::string& address, int state) {
    testing::edit_network([&](nlohmann::json& network) {
        for (auto& u : network["unicast"]) {
            // The address is compared as text, so it must be spelled as the table holds it.
            // Entries that do not match are left unchanged.
            if (u["index"] == index && u["address"] == address) u["dadState"] = state;
        }
    });
}

// An outcome starting with "ipv6|" marks a case that must succeed; the test loop picks its set of
// checks by that prefix.
struct EgressCase {
    std::string name;
    std::function<void()> shape;
    std::string outcome;  // the fingerprint on success, else the failure reason
};

TEST(LocalIpv6Egress, Cases) {
    const std::vector<EgressCase> cases{
        {"no IPv6 default route",
         [] {
             testing::add_adapter(testing::ethernet_adapter("Ethernet", 12));
             // The adapter has a global address, so the missing IPv6 default route is the only
             // thing left to fail on. The IPv4 default route added next does not make up for it.
             testing::add_unicast_address(12, "2001:db8::5", 64);
             testing::add_route(testing::route_entry(12, "0.0.0.0", 0, "192.168.1.1"));
         },
         kNoIpv6DefaultRoute},
        {"global address on the adapter",
         [] {
             ethernet_with_ipv6_route("Ethernet", 12);
             // The link-local address is added before the global one, so taking the first address
             // would give the wrong fingerprint.
             testing::add_unicast_address(12, "fe80::5", 64);
             testing::add_unicast_address(12, "2001:db8::5", 64);
         },
         "ipv6|12|Ethernet|2001:db8::5|64|fe80::1"},
        {"own TUN by alias",
         [] {
             // This adapter has a global address and an IPv6 default route, so only its being the
             // own tunnel rules it out. A route passed over for that reason counts as no route at
             // all.
             testing::add_adapter(testing::tun_adapter("Pyrrox TUN", 30));
             testing::add_unicast_address(30, "2001:db8::30", 64);
             testing::add_route(testing::route_entry(30, "::", 0, "fe80::1"));
         },
         kNoIpv6DefaultRoute},
        {"own TUN by a description naming wintun",
         [] {
             // The alias is an ordinary one, so the adapter has to be recognised by its
             // description, here spelled in mixed case.
             auto adapter = testing::ethernet_adapter("Local Area Connection", 31);
             adapter["description"] = "WinTun Userspace Tunnel";
             testing::add_adapter(adapter);
             testing::add_unicast_address(31, "2001:db8::31", 64);
             testing::add_route(testing::route_entry(31, "::", 0, "fe80::1"));
         },
         kNoIpv6DefaultRoute},
        {"link-local and unique-local only",
         [] {
             ethernet_with_ipv6_route("Ethernet", 12);
             testing::add_unicast_address(12, "fe80::5", 64);
             testing::add_unicast_address(12, "fd00::5", 64);
         },
         kNoGlobalIpv6Address},
        {"tentative global address",
         [] {
             ethernet_with_ipv6_route("Ethernet", 12);
             testing::add_unicast_address(12, "2001:db8::5", 64);
             // State 1 is tentative: duplicate address detection has not finished, so the address
             // cannot be used yet.
             set_dad_state(12, "2001:db8::5", 1);
         },
         kNoGlobalIpv6Address},
        {"an IPv4 next hop on the only IPv6 default route",
         [] {
             testing::add_adapter(testing::ethernet_adapter("Ethernet", 12));
             testing::add_unicast_address(12, "2001:db8::5", 64);
             // The row is still a candidate for IPv6, because its destination is IPv6. That is why
             // the reason is the missing address and not the missing route.
             testing::add_route(testing::route_entry(12, "::", 0, "192.168.1.1"));
         },
         kNoGlobalIpv6Address},
        {"first candidate's adapter down, the second serves",
         [] {
             // Route metric 0 puts Wi-Fi before Ethernet with 10, and Wi-Fi has a global address
             // too. Only its down status, 2, sends the check on to the second candidate.
             ethernet_with_ipv6_route("Wi-Fi", 13, 0);
             testing::add_unicast_address(13, "2001:db8::13", 64);
             testing::edit_network([](nlohmann::json& n) { testing::adapter_at(n, 13)["operStatus"] = 2; });
             ethernet_with_ipv6_route("Ethernet", 12, 10);
             // A prefix length other than the usual 64 shows that the fingerprint takes it from
             // the address entry.
             testing::add_unicast_address(12, "2001:db8:0:1::5", 56);
         },
         "ipv6|12|Ethernet|2001:db8:0:1::5|56|fe80::1"},
        {"forward table unreadable",
         [] {
             ethernet_with_ipv6_route("Ethernet", 12);
             testing::add_unicast_address(12, "2001:db8::5", 64);
             // Family 23 is IPv6 on Windows. Route and address are in place, so the read error
             // itself must come back as the reason instead of "no route".
             testing::inject_fault(testing::fault("GetIpForwardTable2", FaultKind::Fail, 8, "23"));
         },
         "GetIpForwardTable2 failed family=23 status=8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
    // Runs after the machine is created and before the case is laid out; otherwise it would miss
    // the default adapter or remove the case's own adapter 12.
    clear_default_network();
        c.shape();
        const LocalIpv6Egress egress = check_local_ipv6_egress();
        if (c.outcome.starts_with("ipv6|")) {
            EXPECT_TRUE(egress.available);
            EXPECT_EQ(egress.egress_fingerprint.value_or(""), c.outcome);
            EXPECT_FALSE(egress.failure_reason);
        } else {
            // On failure only the reason is filled. The fingerprint and interface index stay
            // empty, so a rejected candidate leaves no trace in the result.
            EXPECT_FALSE(egress.available);
            EXPECT_EQ(egress.failure_reason.value_or(""), c.outcome);
            EXPECT_FALSE(egress.egress_fingerprint);
            EXPECT_FALSE(egress.interface_index);
        }
    }
}

TEST(LocalIpv6Egress, ReportsTheSuccessfulPathFieldByField) {
    testing::TempMachine machine;
    clear_default_network();
    ethernet_with_ipv6_route("Ethernet", 12);
    // Given with padded zeros but expected in the shortest form, both in the address field and
    // inside the fingerprint.
    testing::add_unicast_address(12, "2001:0db8:0000::0005", 64);
    const LocalIpv6Egress egress = check_local_ipv6_egress();
    EXPECT_EQ(egress, (LocalIpv6Egress{true, 12u, "Ethernet", "2001:db8::5", std::uint8_t{64}, "fe80::1",
                                       "ipv6|12|Ethernet|2001:db8::5|64|fe80::1", std::nullopt}));
}

TEST(LocalIpv6Egress, PreferredGlobalAddressFromTheUnicastTable) {
    testing::TempMachine machine;
    clear_default_network();
    testing::add_adapter(testing::ethernet_adapter("Ethernet", 12));
    testing::add_unicast_address(12, "fe80::5", 64);
    testing::add_unicast_address(12, "2001:db8::6", 60);
    // State 3 is deprecated: the address is still valid but no longer preferred. The search
    // therefore passes over it and takes the later one with its own prefix length, 48.
    set_dad_state(12, "2001:db8::6", 3);
    testing::add_unicast_address(12, "2001:db8::7", 48);
    auto found = find_preferred_global_ipv6_address(12);
    ASSERT_TRUE(found);
    EXPECT_EQ(ip::format_address(found->first), "2001:db8::7");
    EXPECT_EQ(found->second, 48);
    // Interface 13 has no entries in the table.
    EXPECT_FALSE(find_preferred_global_ipv6_address(13));
    // An unreadable table gives the same empty result as an interface without a suitable address,
    // so the caller cannot tell the two apart.
    testing::inject_fault(testing::fault("GetUnicastIpAddressTable", FaultKind::Fail, 8));
    EXPECT_FALSE(find_preferred_global_ipv6_address(12));
}

}  // namespace
}  // namespace pyrrox::ipv6_egress
