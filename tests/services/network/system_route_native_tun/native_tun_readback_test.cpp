// The kernel TUN read-back on simulated machines: the configuration's contract,
// the adapter's identity read around the route tables, and exact coverage.
#include "services/network/system_route_native_tun/native_tun_readback.h"

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/sim_kernel_tun.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route_native_tun {
namespace {

using platform::sim::FaultKind;
// Checks that the read-back accepts a kernel TUN only when the configuration, the adapter and the
// routes match. Each test puts an adapter and its routes on a simulated machine, builds a
// configuration from one inbound, and expects either route counts or an exact error. Most cases
// alter a single input, so the error shows which check refused it. A hook on the route table read
// changes the adapter midway, to show that its identity is compared around that read.
constexpr std::uint32_t kIndex = testing::kKernelTunIndex;

json::Value tun_inbound() { return testing::kernel_tun_inbound(); }
json::Value config_with(const json::Value& inbound) { return testing::kernel_config_with(inbound); }
void kernel_tun(const std::vector<std::string>& v4_routes = {"0.0.0.0/1", "128.0.0.0/1"},
                const std::vector<std::string>& v6_routes = {"::/1", "8000::/1"}) {
    testing::add_kernel_tun(v4_routes, v6_routes);
}

TEST(NativeTunReadback, TheKernelsTunReadsBackWithItsRouteCounts) {
    testing::TempMachine machine;
    kernel_tun();
    // Routes on the TUN with another next hop are not the kernel's.
    testing::add_route(testing::route_entry(kIndex, "198.51.100.0", 24, "0.0.0.0"));
    // The same destination as the route above, with a different next hop.
    testing::add_route(testing::route_entry(kIndex, "198.51.100.0", 24, "172.19.0.1"));

    auto r = read_back_native_tun(config_with(tun_inbound()));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->interface_index, kIndex);
    // Still 2 although the TUN now has four IPv4 routes, as the two added ones are not counted.
    EXPECT_EQ(r->routes_v4, 2u);
    EXPECT_EQ(r->routes_v6, 2u);
    EXPECT_TRUE(r->ipv6_route_applied);
    EXPECT_FALSE(r->ipv6_route_failure_reason.has_value());
}

// The cases change only the configuration and share one machine, which stays as it was set up.
TEST(NativeTunReadback, ConfigurationContractAndAddressChecks) {
    testing::TempMachine machine;
    kernel_tun();
    auto two = config_with(tun_inbound());
    two["inbounds"].push_back(tun_inbound());
    // Returns a configuration with one key of the inbound changed. A null value erases the key, so
    // the rows that pass nullptr test a missing key and not one that holds null.
    auto with = [](const char* key, json::Value value) {
        auto inbound = tun_inbound();
        if (value.is_null()) inbound.erase(key);
        else inbound[key] = std::move(value);
        return config_with(inbound);
    };
    // Several rows show how exact the match is: type "TUN", the text "true" for a flag and a
    // lower-case interface name are all refused. Prefixes fail at different stages: 300 is already
    // an invalid prefix, 33 gets as far as the CIDR range check, and 24 is well formed but not
    // what the adapter has.
    const std::vector<std::pair<json::Value, std::string>> cases = {
        {json::Value::array(), "kernel inbound configuration missing"},
        {{{"inbounds", {{"type", "tun"}}}}, "kernel inbound configuration missing"},
        {two, "kernel TUN observation requires one configured inbound"},
        {config_with({{"type", "TUN"}}), "kernel TUN observation requires one configured inbound"},
        {with("dns_mode", "Hijack"), "kernel native TUN ownership contract is not enabled"},
        {with("auto_route", "true"), "kernel native TUN ownership contract is not enabled"},
        {with("strict_route", nullptr), "kernel native TUN ownership contract is not enabled"},
        {with("interface_name", 5), "kernel TUN interface name missing"},
        {with("interface_name", "pyrrox tun-013000-4242"), "current kernel TUN readback requires one exact adapter"},
        {with("address", "172.19.0.1/30"), "kernel TUN addresses missing"},
        {with("address", {"172.19.0.1"}), "kernel TUN address prefix missing"},
        {with("address", {"172.19.0.1/300"}), "kernel TUN address prefix invalid"},
        {with("address", {"172.19.0.1/33"}), "native TUN CIDR prefix is out of range"},
        {with("address", {"172.19.0.x/30"}), "kernel TUN address is invalid"},
        {with("address", {7}), "kernel TUN address is invalid"},
        {with("address", {"172.19.0.1/24"}), "kernel TUN configured address was not observed"},
        {with("dns_address", nullptr), "kernel native DNS addresses missing"},
        {with("dns_address", json::Value::array()), "kernel native DNS list is empty"},
        {with("dns_address", {"172.19.0.2/32"}), "kernel native DNS address invalid"},
        {with("dns_address", {"172.19.0.3"}), "kernel native DNS assignment was not observed"},
        {with("address", {"172.19.0.1/30"}), "kernel dual-stack TUN addresses were not configured"},
        {with("route_address", "0.0.0.0/0"), "native TUN CIDR list is invalid"},
        {with("route_exclude_address", {1}), "native TUN CIDR is not text"},
        {with("route_exclude_address", {"0.0.0.0/0"}),
         "kernel native TUN route coverage incomplete family=ipv4; client will not add fallback routes"},
        {with("route_address", {"10.0.0.0/8"}),
         "kernel native TUN route coverage incomplete family=ipv4; client will not add fallback routes"},
    };
    for (const auto& [config, message] : cases) {
        auto r = read_back_native_tun(config);
        ASSERT_FALSE(r.ok()) << config.dump();
        EXPECT_EQ(r.error(), message) << config.dump();
    }
    // The unaltered configuration still passes on the same machine, so the refusals above came
    // from the altered inputs.
    ASSERT_TRUE(read_back_native_tun(config_with(tun_inbound())).ok());
}

// Coverage has to match in both directions: a route missing from the required space fails, and so
// does one reaching beyond it. How the space is split into routes doesn't matter.
TEST(NativeTunReadback, CoverageIsExactPerFamily) {
    struct Case {
        std::string name;
        std::vector<std::string> v4, v6;
        // Null keeps what the default inbound has for that key.
        json::Value route_address, exclude;
        std::string failure;  // empty: success
    };
    const std::string v4_incomplete =
        "kernel native TUN route coverage incomplete family=ipv4; client will not add fallback routes";
    const std::string v6_incomplete =
        "kernel native TUN route coverage incomplete family=ipv6; client will not add fallback routes";
    const std::vector<Case> cases = {
        {"adjacent routes merge", {"10.0.0.0/9", "10.128.0.0/9"}, {"::/1", "8000::/1"}, {"10.0.0.0/8", "::/0"}, nullptr, ""},
        {"an extra route inside the covered space", {"0.0.0.0/1", "128.0.0.0/1", "10.0.0.0/8"}, {"::/1", "8000::/1"}, nullptr, nullptr, ""},
        {"a missing half", {"0.0.0.0/1"}, {"::/1", "8000::/1"}, nullptr, nullptr, v4_incomplete},
        {"beyond the required", {"0.0.0.0/0"}, {"::/1", "8000::/1"}, {"10.0.0.0/8"}, nullptr, v4_incomplete},
        {"exclusions cut", {"0.0.0.0/5", "8.0.0.0/7", "11.0.0.0/8", "12.0.0.0/6", "16.0.0.0/4", "32.0.0.0/3",
                            "64.0.0.0/2", "128.0.0.0/1"},
         {"::/1", "8000::/1"}, nullptr, {"10.0.0.0/8"}, ""},
        {"ipv6 short", {"0.0.0.0/1", "128.0.0.0/1"}, {"::/1"}, nullptr, nullptr, v6_incomplete},
    };
    for (const auto& c : cases) {
        // A new machine for each case keeps one case's routes from filling another's gaps.
        testing::TempMachine machine;
        kernel_tun(c.v4, c.v6);
        auto inbound = tun_inbound();
        if (!c.route_address.is_null()) inbound["route_address"] = c.route_address;
        if (!c.exclude.is_null()) inbound["route_exclude_address"] = c.exclude;
        auto r = read_back_native_tun(config_with(inbound));
        if (c.failure.empty()) {
            // The error is asked for only when there is one, because the message is built from the
            // result itself.
            EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), c.failure) << c.name;
        }
    }
}

TEST(NativeTunReadback, ATunChangedWhileTheTablesAreReadIsReported) {
    testing::TempMachine machine;
    kernel_tun();
    auto before = testing::fault("GetIpForwardTable2", FaultKind::ChangeBefore);
    // Fires before the first read of the route table, after the adapter has been read once. The
    // second look at the adapter finds other DNS servers, so the routes can't be credited to one
    // stable TUN.
    ASSERT_TRUE(platform::sim::add_change_hook(before.nth(1), [] {
                    auto r = platform::sim::change_network([](nlohmann::json& network) {
                        for (auto& a : network["adapters"]) a["dns"]["2"] = {"172.19.0.2", "9.9.9.9"};
                        return true;
                    });
                    // The hook returns nothing, so throwing is how a failed change is reported.
                    // Otherwise the test would go on with an unchanged adapter.
                    if (!r) throw std::runtime_error(r.error());
                }).ok());
    auto r = read_back_native_tun(config_with(tun_inbound()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "kernel TUN identity or configuration changed during native readback");

    // A TUN that is down, or whose GUID is not the kernel's, is not confirmed.
    auto down = platform::sim::change_network([](nlohmann::json& network) {
        // Set before the read-back starts, so both looks at the adapter agree. The refusal is
        // therefore about its state and not about a change during the read.
        for (auto& a : network["adapters"]) a["operStatus"] = 2;
        return true;
    });
    ASSERT_TRUE(down.ok());
    EXPECT_EQ(read_back_native_tun(config_with(tun_inbound())).error(),
              "current kernel TUN readback identity is not active and confirmed");
}

}  // namespace
}  // namespace pyrrox::system_route_native_tun
