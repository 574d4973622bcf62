// The physical network as the route walk finds it on simulated machines, its
// signature, and the cache file every capture leaves behind.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/perf/counters.h"
#include "platform/files.h"
#include "services/network/base_network/base_network_cache.h"
#include "services/network/base_network/capture.h"
#include "services/network/base_network/egress_baseline.h"
#include "support/fake_time.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::base_network {
namespace {

using runtime_state::BaseNetworkSnapshot;

// Runs capture_base_network_snapshot against simulated machines and checks which default route it
// settles on, what it records about it and what it writes to the cache file. A test first creates
// a TempMachine, then edits its simulated network, then captures, since the edits apply to the
// machine that exists at that moment. Routes are tried in order of preference, and a rejected one
// adds an entry to the diagnostics that follow this prefix if none is usable. The later tests read
// the cache file back to see what a capture left there, including one made on behalf of the IPv6
// egress detection.
constexpr const char* kNoRoute = "base network snapshot failed via native api; diagnostics=";

void clear_default_network() {
    testing::edit_network([](nlohmann::json& network) { platform::sim::remove_adapter(network, 12); });
}

// Replaces the adapter's whole IPv4 server list; the key "2" is the IPv4 address family. Servers
// under other keys stay as they are.
void set_dns(std::uint32_t index, const std::vector<std::string>& servers) {
    testing::edit_network([&](nlohmann::json& network) { testing::adapter_at(network, index)["dns"]["2"] = servers; });
}

// An Ethernet-like adapter with one IPv4 address, its DNS servers and a default
// route; its interface metric 5 puts it before the default machine's Ethernet (25).
void lan(const std::string& alias, std::uint32_t index, const std::string& address,
         const std::vector<std::string>& dns, const std::string& gateway, std::uint32_t route_metric = 0) {
    // The adapter comes first because set_dns looks it up by its index.
    testing::add_adapter(testing::ethernet_adapter(alias, index, 5));
    testing::add_unicast_address(index, address, 24);
    set_dns(index, dns);
    testing::add_route(testing::route_entry(index, "0.0.0.0", 0, gateway, route_metric));
}

// One string serves both results, because a case either yields a signature or fails with a text.
struct WalkCase {
    std::string name;
    std::function<void()> shape;  // on a machine whose only network is its Ethernet (12, 192.168.1.23/24)
    std::string outcome;          // the signature, or the failure text
};

TEST(BaseNetworkCapture, RouteWalk) {
    const std::vector<WalkCase> cases{
        {"the default machine", [] {}, "ipv4|12|Ethernet|192.168.1.23|192.168.1.1|192.168.1.1|ipv6|unchecked"},
        {"own TUN default route first: passed over",
         [] {
             testing::add_adapter(testing::tun_adapter("Pyrrox TUN", 20));
             testing::add_unicast_address(20, "172.19.0.1", 30);
             set_dns(20, {"172.19.0.2"});
             // Route metric 0 makes this a leading candidate, so the expected Ethernet signature
             // shows that the tunnel was rejected and not merely outranked.
             testing::add_route(testing::route_entry(20, "0.0.0.0", 0, "172.19.0.2", 0));
         },
         "ipv4|12|Ethernet|192.168.1.23|192.168.1.1|192.168.1.1|ipv6|unchecked"},
        {"preferred route's adapter has only a link-local address: the walk goes on",
         [] { lan("Wi-Fi", 13, "169.254.7.9", {"192.168.13.1"}, "192.168.13.1"); },
         "ipv4|12|Ethernet|192.168.1.23|192.168.1.1|192.168.1.1|ipv6|unchecked"},
        {"unsorted and repeated DNS, unusable ones dropped (the worked example)",
         [] {
             // The alias is part of the signature, so renaming adapter 12 changes the expected
             // text although its address and route stay the same.
             testing::edit_network([](nlohmann::json& n) { testing::adapter_at(n, 12)["alias"] = "Wi-Fi"; });
             // Six entries shrink to two: the loopback, link-local and all-zero addresses are
             // dropped and the repeated gateway address is kept once. The survivors are not in
             // numeric order, since the one starting with 192 precedes the one starting with 8.
             set_dns(12, {"192.168.1.1", "127.0.0.1", "8.8.8.8", "169.254.1.1", "192.168.1.1", "0.0.0.0"});
         },
         "ipv4|12|Wi-Fi|192.168.1.23|192.168.1.1|192.168.1.1,8.8.8.8|ipv6|unchecked"},
        {"no IPv4 default route at all", clear_default_network, kNoRoute},
        {"every route passed over, each with its entry in route order",
         [] {
             // Without this the default Ethernet route would succeed and no diagnostics would be
             // returned.
             clear_default_network();
             testing::add_adapter(testing::tun_adapter("Pyrrox TUN", 20));
             testing::add_route(testing::route_entry(20, "0.0.0.0", 0, "172.19.0.2", 0));
             // No adapter has index 99. Its route still takes second place, because route metrics
             // 0 to 5 are compared before interface metrics and so fix the order of the entries.
             testing::add_route(testing::route_entry(99, "0.0.0.0", 0, "10.9.9.1", 1));
             // From here each adapter has a single defect, so its entry names the check that
             // rejected it: a link-local address on 13, only loopback DNS on 14, a link-local
             // gateway on 15 and an adapter that is down on 16.
             lan("Wi-Fi", 13, "169.254.7.9", {"192.168.13.1"}, "192.168.13.1", 2);
             lan("USB", 14, "192.168.14.5", {"127.0.0.1", "127.0.0.53"}, "192.168.14.1", 3);
             lan("Dock", 15, "192.168.15.5", {"192.168.15.1"}, "169.254.0.1", 4);
             lan("Spare", 16, "192.168.16.5", {"192.168.16.1"}, "192.168.16.1", 5);
             // Operational status 2 means down in Windows. It is set after lan() because the
             // adapter must exist before it can be edited.
             testing::edit_network([](nlohmann::json& n) { testing::adapter_at(n, 16)["operStatus"] = 2; });
         },
         std::string(kNoRoute) +
             "adapter unusable if_index=20 alias=Pyrrox TUN desc=Pyrrox Tunnel status=1 access=2 conn=1 type=53 | "
             "adapter missing for if_index=99 | "
             "no usable ipv4 unicast if_index=13 alias=Wi-Fi | "
             "no usable ipv4 dns if_index=14 alias=USB | "
             "gateway unusable if_index=15 next_hop=169.254.0.1 | "
             "adapter unusable if_index=16 alias=Spare desc=Realtek PCIe GbE Family Controller status=2 access=2 "
             "conn=1 type=6"},
        {"adapter list unreadable",
         [] { testing::inject_fault(testing::fault("GetAdaptersAddresses", platform::sim::FaultKind::Fail, 8)); },
         "GetAdaptersAddresses failed status=8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case keeps adapters, routes and injected faults from reaching the
        // next one.
        testing::TempMachine machine;
        c.shape();
        // Passing false skips the IPv6 check, which is why the expected signatures end in
        // "unchecked".
        auto snapshot = capture_base_network_snapshot(false);
        EXPECT_EQ(snapshot ? *snapshot->network_signature : snapshot.error(), c.outcome);
    }
}

TEST(BaseNetworkCapture, FillsEveryFieldOfTheChosenRoute) {
    testing::TempMachine machine;
    testing::FakeTime time;
    // The servers are given in the opposite order to the one expected below, so a capture that
    // merely copied the list would fail.
    set_dns(12, {"8.8.8.8", "192.168.1.1"});
    auto snapshot = capture_base_network_snapshot(true, time);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->interface_index, 12u);
    EXPECT_EQ(snapshot->interface_alias, "Ethernet");
    EXPECT_EQ(snapshot->local_ipv4, "192.168.1.23");
    EXPECT_EQ(snapshot->prefix_length, 24);
    // The network address is the host address with its last 8 bits cleared by the 24-bit prefix,
    // so host 23 becomes 0.
    EXPECT_EQ(snapshot->local_network_cidr, "192.168.1.0/24");
    EXPECT_EQ(snapshot->next_hop, "192.168.1.1");
    EXPECT_EQ(snapshot->dns_servers, (std::vector<std::string>{"192.168.1.1", "8.8.8.8"}));
    EXPECT_EQ(snapshot->ipv6_interface_index, 12u);
    EXPECT_EQ(snapshot->ipv6_interface_alias, "Ethernet");
    EXPECT_EQ(snapshot->local_ipv6, "2001:db8:1::23");
    EXPECT_EQ(snapshot->ipv6_prefix_length, 64);
    EXPECT_EQ(snapshot->ipv6_next_hop, "fe80::1");
    EXPECT_TRUE(snapshot->ipv6_checked);
    EXPECT_EQ(snapshot->captured_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(snapshot->network_signature,
              "ipv4|12|Ethernet|192.168.1.23|192.168.1.1|192.168.1.1,8.8.8.8|ipv6|12|Ethernet|2001:db8:1::23|fe80::1|64");
}

// A prefix of 32 masks nothing away, so the CIDR is the host address itself with /32 and not a
// wider network.
TEST(BaseNetworkCapture, AHostAddressWithoutPrefixKeepsItsOwnCidr) {
    testing::TempMachine machine;
    testing::edit_network([](nlohmann::json& n) {
        for (auto& u : n["unicast"]) {
            if (u["address"] == "192.168.1.23") u["prefixLength"] = 32;
        }
    });
    auto snapshot = capture_base_network_snapshot(false);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->local_network_cidr, "192.168.1.23/32");
}

TEST(BaseNetworkCapture, IpFourStandsWhenTheAskedIpSixCheckFails) {
    testing::TempMachine machine;
    testing::edit_network([](nlohmann::json& n) {
        auto& routes = n["routes"];
        for (auto it = routes.begin(); it != routes.end();) {
            // erase() returns the iterator after the removed element, so the loop steps forward
            // itself only when it keeps a route. Stepping after an erase would skip an entry.
            it = (*it)["destination"] == "::" ? routes.erase(it) : it + 1;
        }
    });
    auto snapshot = capture_base_network_snapshot(true);
    ASSERT_TRUE(snapshot) << snapshot.error();
    // The flag records that the check was made, not that it found anything. The signature keeps
    // the difference too: five empty fields after "ipv6" here, against the word "unchecked" when
    // no check was asked for.
    EXPECT_TRUE(snapshot->ipv6_checked);
    EXPECT_FALSE(snapshot->ipv6_interface_index || snapshot->ipv6_interface_alias || snapshot->local_ipv6 ||
                 snapshot->ipv6_prefix_length || snapshot->ipv6_next_hop);
    EXPECT_EQ(snapshot->network_signature, "ipv4|12|Ethernet|192.168.1.23|192.168.1.1|192.168.1.1|ipv6|||||");
}

// ASSERT macros cannot be used in a function that returns a value, so a failed read is recorded
// with EXPECT and gives an empty string.
std::string read_cache() {
    auto path = base_network_cache_path();
    EXPECT_TRUE(path) << path.error();
    auto text = platform::read_file(*path);
    EXPECT_TRUE(text) << text.error();
    return text ? *text : std::string();
}

// Callers compare two readings of this count, so it need not start at zero when a test begins.
std::uint64_t cache_write_attempts() {
    return perf::performance_counter_table().slot_values(perf::CounterSlot::BaseNetworkCacheWrite).attempts;
}

TEST(BaseNetworkCache, EveryCaptureLeavesItsPrettyFormUnlessTheBytesAreThere) {
    testing::TempMachine machine;
    testing::FakeTime time;
    auto first = capture_base_network_snapshot(false, time);
    ASSERT_TRUE(first) << first.error();
    const std::string text = read_cache();
    EXPECT_EQ(text, first->serialize_pretty());
    // The file ends with the closing brace, without a final newline.
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\n  \"localNetworkCidr\": \"192.168.1.0/24\",\n"), std::string::npos) << text;
    // A capture without the IPv6 check still writes the IPv6 keys, with null as their value.
    EXPECT_NE(text.find("\n  \"ipv6NextHop\": null,\n"), std::string::npos) << text;

    const auto attempts = cache_write_attempts();
    // The fake clock has not moved, so captured_at and therefore every byte of the text is the
    // same as before.
    auto same = capture_base_network_snapshot(false, time);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(cache_write_attempts(), attempts) << "the same bytes are not written again";

    // Only the capture time changes: 7 seconds plus 1.5 gives 8.500, and the fraction appears
    // because it is no longer zero. The signature leaves the time out and stays equal, yet the
    // file is written once more because its bytes differ.
    time.advance(std::chrono::milliseconds(1500));
    auto later = capture_base_network_snapshot(false, time);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->network_signature, first->network_signature);
    EXPECT_EQ(later->captured_at, "2025-03-04T05:06:08.500+00:00");
    EXPECT_EQ(cache_write_attempts(), attempts + 1);
    EXPECT_EQ(read_cache(), later->serialize_pretty());
}

TEST(BaseNetworkCache, AFailedWriteLeavesTheCaptureStanding) {
    testing::TempMachine machine;
    auto path = base_network_cache_path();
    ASSERT_TRUE(path) << path.error();
    // Creating a child folder also turns the cache path itself into a folder.
    ASSERT_TRUE(platform::create_directories(*path / "in-the-way"));  // the name is a folder: no file can be written
    auto snapshot = capture_base_network_snapshot(false);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->interface_index, 12u);
}

TEST(BaseNetworkCapture, KeysTheIpv6EgressDetection) {
    testing::TempMachine machine;
    testing::FakeTime time;
    ipv6_egress::ObservationWindow window;
    ipv6_egress::DetectionDependencies deps;
    // The dependencies hold plain pointers to these locals, which must outlive the detection run.
    deps.window = &window;
    deps.clock = &time;
    deps.sleeper = &time;
    // Without an IPv6 default route the detection ends before any probe.
    testing::edit_network([](nlohmann::json& n) {
        auto& routes = n["routes"];
        for (auto it = routes.begin(); it != routes.end();) {
            it = (*it)["destination"] == "::" ? routes.erase(it) : it + 1;
        }
    });
    auto result = ipv6_egress::run_ipv6_egress_detection(false, with_base_network_capture(deps));
    EXPECT_EQ(result.network_signature, "ipv4|12|Ethernet|192.168.1.23|192.168.1.1|192.168.1.1|ipv6|||||");
    EXPECT_EQ(result.failure_reason, ipv6_egress::kNoIpv6DefaultRoute);
    // The detection result does not show how the capture was called, so the cache file is used as
    // evidence of the IPv6 flag and the clock it was given.
    auto cached = BaseNetworkSnapshot::deserialize(read_cache());
    ASSERT_TRUE(cached) << cached.error();
    EXPECT_TRUE(cached->ipv6_checked) << "the detection asks with the IPv6 check";
    EXPECT_EQ(cached->captured_at, "2025-03-04T05:06:07+00:00") << "timed by the detection's clock";
}

}  // namespace
}  // namespace pyrrox::base_network
