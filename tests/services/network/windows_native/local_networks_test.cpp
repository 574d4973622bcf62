// Local IPv4 networks and the routes that contain each local address, on rows
// built in the test: which addresses count, the order of the networks, and the
// order of the routes with the one in effect first.
#include "services/network/windows_native/local_networks.h"

#include <gtest/gtest.h>

namespace pyrrox::windows_native {
namespace {

namespace net = platform::net;

// Builds adapter rows and a forwarding table by hand, so no simulated machine is needed, and runs
// them through the collection of local networks, the collection of their routes and the ordering
// of route candidates. The networks from the first step are the input of the second, together with
// the same adapter rows. The text given to addr must be a valid address, because the parse result
// is dereferenced unchecked.
ip::Address addr(const std::string& text) { return *ip::parse_address(text); }

// Each tuple holds the address, its prefix length and its duplicate-detection state; the row
// stores the state first. The fixed values describe an active physical adapter, so a test that
// wants another kind changes the row afterwards.
NativeAdapterRow adapter(std::uint32_t index, const std::string& alias,
                         std::vector<std::tuple<std::string, std::optional<std::uint8_t>, std::uint32_t>> addresses) {
    NativeAdapterRow row;
    row.interface_index = index;
    row.alias = alias;
    row.description = "Realtek PCIe GbE Family Controller";
    row.oper_status = 1;
    row.interface_type = 6;
    row.access_type = 2;
    row.connection_type = 1;
    for (const auto& [address, prefix, dad] : addresses) row.unicast_addresses.push_back({dad, addr(address), prefix});
    return row;
}

net::MibIpforwardRow2 route(const std::string& destination, std::uint8_t prefix, std::uint32_t index,
                            std::uint32_t metric = 0, const std::string& next_hop = "0.0.0.0") {
    net::MibIpforwardRow2 row;
    row.interface_index = index;
    row.destination_prefix.prefix = windows_tun_recovery::sockaddr_of(addr(destination));
    row.destination_prefix.prefix_length = prefix;
    row.next_hop = windows_tun_recovery::sockaddr_of(addr(next_hop));
    row.metric = metric;
    return row;
}

// The interface index goes into the text so that the same network on two interfaces stays
// distinguishable.
std::vector<std::string> cidrs_of(const std::vector<NativeLocalNetwork>& networks) {
    std::vector<std::string> out;
    for (const auto& n : networks) out.push_back(std::to_string(n.interface_index) + " " + n.local_network_cidr);
    return out;
}

TEST(LocalNetworks, PreferredUsableAddressesOncePerInterfaceInOrder) {
    // Of the seven addresses on interface 12 two survive: the repeated one counts once, and
    // loopback, link-local, the one in state 1 and the IPv6 one are dropped. On interface 7 all
    // three count, even with a missing prefix length or one of 0.
    const std::vector<NativeAdapterRow> rows = {
        adapter(12, "Ethernet",
                {{"192.168.1.23", 24, 4}, {"192.168.1.23", 24, 4}, {"127.0.0.1", 8, 4}, {"169.254.7.9", 16, 4},
                 {"192.168.1.99", 24, 1}, {"10.4.5.6", 8, 4}, {"2001:db8::1", 64, 4}}),
        adapter(7, "Wi-Fi", {{"192.168.1.40", 24, 4}, {"172.20.1.2", std::nullopt, 4}, {"0.1.2.3", 0, 4}}),
    };
    const auto networks = collect_local_networks(rows);
    EXPECT_EQ(cidrs_of(networks), (std::vector<std::string>{"7 0.0.0.0/0", "7 172.20.1.2/32", "7 192.168.1.0/24",
                                                            "12 10.0.0.0/8", "12 192.168.1.0/24"}));
    const auto& lan = networks.back();
    EXPECT_EQ(lan.local_ipv4, "192.168.1.23");
    EXPECT_EQ(lan.prefix_length, 24);
    EXPECT_EQ(lan.interface_alias, "Ethernet");
    EXPECT_TRUE(lan.is_active_physical);
    EXPECT_FALSE(lan.is_virtual);
}

TEST(LocalNetworks, RoutesMostSpecificFirstThenByMetrics) {
    auto ethernet = adapter(12, "Ethernet", {{"192.168.1.23", 24, 4}});
    // Without addresses the TUN adds no local network. Its row is still needed so that routes on
    // interface 30 can be named and classified.
    auto tun = adapter(30, "Pyrrox TUN", {});
    tun.interface_type = 53;
    const std::vector<NativeAdapterRow> rows = {ethernet, tun};
    const auto networks = collect_local_networks(rows);
    const std::vector<net::MibIpforwardRow2> table = {
        route("0.0.0.0", 0, 12, 0, "192.168.1.1"), route("192.168.1.0", 24, 12, 256),
        route("192.168.1.23", 32, 12, 256),         route("192.168.1.255", 32, 12, 256),
        route("128.0.0.0", 1, 30, 0, "172.19.0.2"), route("192.168.1.0", 24, 99, 5),
        route("192.168.1.0", 24, 30, 5),
    };
    // Interface 99 is missing from the metrics as well as from the adapter rows.
    const ipv6_egress::InterfaceMetrics metrics = {{12, 25}, {30, 0}};
    const auto routes = collect_local_network_routes(networks, rows, table, metrics);

    std::vector<std::string> order;
    for (const auto& r : routes) order.push_back(r.destination_cidr + " if" + std::to_string(r.route_interface_index));
    // /24 at metric 5: the TUN (interface metric 0) before the unknown interface (unreadable).
    EXPECT_EQ(order, (std::vector<std::string>{"192.168.1.23/32 if12", "192.168.1.0/24 if30", "192.168.1.0/24 if99",
                                               "192.168.1.0/24 if12", "128.0.0.0/1 if30", "0.0.0.0/0 if12"}));
    ASSERT_EQ(routes.size(), 6u);
    // Prefix length is compared before metrics: the /32 at 256 + 25 = 281 is in effect ahead of
    // the TUN's /24 at 5 + 0 = 5.
    EXPECT_TRUE(routes[0].is_effective_for_local_address);
    // Effective and exact are separate questions. The /32 is the route in effect but is not the
    // local network's own /24, and for the next route it is the other way round.
    EXPECT_FALSE(routes[0].is_exact_local_network_route);
    EXPECT_TRUE(routes[1].is_exact_local_network_route);
    EXPECT_TRUE(routes[1].route_interface_is_pyrrox_tun);
    EXPECT_TRUE(routes[1].route_interface_is_virtual);
    EXPECT_FALSE(routes[1].is_effective_for_local_address);
    // A route on an unknown interface is kept, with an alias made from its index and every class
    // flag false.
    EXPECT_EQ(routes[2].route_interface_alias, "if-99");
    EXPECT_EQ(routes[2].interface_metric, ipv6_egress::kUnreadableInterfaceMetric);
    EXPECT_FALSE(routes[2].route_interface_is_active_physical || routes[2].route_interface_is_virtual ||
                 routes[2].route_interface_is_pyrrox_tun);
    EXPECT_TRUE(routes[3].route_interface_is_active_physical);
    EXPECT_EQ(routes[5].next_hop, "192.168.1.1");
    EXPECT_EQ(routes[5].local_network_cidr, "192.168.1.0/24");
}

TEST(LocalNetworks, EqualCandidatesKeepTheirTableOrder) {
    // The values are destination, prefix length, interface index, route metric, next hop and
    // interface metric. Several are plain numbers, so swapping two would still compile.
    std::vector<LocalRouteCandidate> candidates = {
        {addr("10.0.0.0"), 8, 12, 5, addr("0.0.0.0"), 25}, {addr("10.0.0.0"), 8, 7, 5, addr("0.0.0.0"), 25},
        {addr("10.0.0.0"), 8, 7, 5, addr("10.0.0.1"), 25}, {addr("10.0.0.0"), 8, 7, 5, addr("0.0.0.0"), 20},
    };
    order_local_network_route_candidates(candidates);
    EXPECT_EQ(candidates[0].interface_metric, 20u);
    EXPECT_EQ(candidates[1].next_hop, addr("0.0.0.0"));
    EXPECT_EQ(candidates[1].interface_index, 7u);
    EXPECT_EQ(candidates[2].next_hop, addr("10.0.0.1"));
    EXPECT_EQ(candidates[3].interface_index, 12u);
}

}  // namespace
}  // namespace pyrrox::windows_native
