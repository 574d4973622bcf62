// The physical route baseline over simulated machines: intact, a crashed
// kernel's TUN holding the only default route, offline, and journals or tables
// that cannot be read.
#include "services/network/system_route/physical_baseline.h"

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/network/system_route/route_test_support.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

using test::no_kernel;

using platform::sim::FaultKind;

// Drops the default routes of a family off the Ethernet adapter.
void remove_defaults(nlohmann::json& network, const std::string& destination) {
    auto& routes = network["routes"];
    for (std::size_t i = routes.size(); i-- > 0;) {
        if (routes[i]["destination"] == destination && routes[i]["prefixLength"] == 0 && routes[i]["index"] != 30) {
            routes.erase(i);
        }
    }
}

class PhysicalBaseline : public ::testing::Test {
protected:
    testing::TempMachine machine;
};

TEST_F(PhysicalBaseline, AnIntactMachineIsLeftAsItIs) {
    auto baseline = discover_physical_baseline(no_kernel());
    ASSERT_TRUE(baseline.ok()) << baseline.error();
    PhysicalRouteBaseline expected;
    expected.checked = expected.route_journal_valid = expected.defensive_scan_attempted = true;
    expected.ipv4_default_present = expected.ipv6_default_present = expected.ipv6_expected = true;
    expected.ipv4_interface_index = 12;
    expected.ipv4_gateway = "192.168.1.1";
    expected.ipv6_interface_index = 12;
    expected.ipv6_gateway = "fe80::1";
    EXPECT_EQ(*baseline, expected);
    EXPECT_TRUE(baseline->serialize().starts_with(
        R"({"checked":true,"routeStatePresent":false,"routeJournalValid":true,"routeJournalPhase":null,)"))
        << baseline->serialize();
}

// A crashed kernel's TUN holds the only IPv4 default route; the physical
// adapters still name their routers. The orphan goes, and the physical route
// comes back through the gateway whose interface has the lower metric.
TEST_F(PhysicalBaseline, TheOnlyDefaultRouteOnADeadTunIsReplacedByThePhysicalOne) {
    const std::string alias = "Pyrrox TUN";
    auto tun = testing::add_adapter(
        testing::tun_adapter(alias, 30, platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid(alias))));
    auto wifi = testing::add_adapter(testing::ethernet_adapter("Ethernet 2", 20, 50));
    testing::add_unicast_address(wifi, "10.0.5.23", 24);
    testing::edit_network([&](nlohmann::json& network) {
        remove_defaults(network, "0.0.0.0");
        testing::adapter_at(network, 12)["gateways"] = {{"2", {"192.168.1.1"}}};
        testing::adapter_at(network, wifi)["gateways"] = {{"2", {"10.0.5.1"}}};
    });
    testing::add_route(testing::route_entry(tun, "0.0.0.0", 0, "0.0.0.0", 0, 3));

    auto baseline = discover_physical_baseline(no_kernel());
    ASSERT_TRUE(baseline.ok()) << baseline.error();
    EXPECT_EQ(baseline->orphaned_tun_routes_removed, 1u);
    EXPECT_TRUE(baseline->restored_ipv4);
    EXPECT_TRUE(baseline->ipv4_default_present);
    EXPECT_FALSE(baseline->tun_default_present);
    EXPECT_EQ(baseline->ipv4_gateway, "192.168.1.1");
    EXPECT_EQ(baseline->ipv4_interface_index, 12u);
    EXPECT_TRUE(baseline->errors.empty()) << baseline->errors.front();
    // Created with the interface's metric.
    bool found = false;
    auto routes = machine.store("network")["routes"];
    for (const auto& r : routes) {
        if (r["index"] == 12 && r["destination"] == "0.0.0.0" && r["prefixLength"] == 0) {
            found = true;
            EXPECT_EQ(r["nextHop"], "192.168.1.1");
            EXPECT_EQ(r["metric"], 25);
        }
    }
    EXPECT_TRUE(found) << routes.dump();
}

TEST_F(PhysicalBaseline, AnOfflineMachineWithNothingLeftMayRetire) {
    testing::edit_network([](nlohmann::json& network) {
        remove_defaults(network, "0.0.0.0");
        remove_defaults(network, "::");
    });
    auto baseline = discover_physical_baseline(no_kernel());
    ASSERT_TRUE(baseline.ok()) << baseline.error();
    EXPECT_EQ(baseline->errors, (std::vector<std::string>{"no physical ipv4 default route or current recoverable gateway "
                                                          "baseline",
                                                          "no physical IPv4 default route after recovery"}));
    EXPECT_FALSE(baseline->ipv6_expected);
    EXPECT_FALSE(baseline->ipv4_gateway.has_value());
    EXPECT_TRUE(baseline->offline_retirement_safe);

    // The same machine with a journal that does not read: no deletion, no retirement.
    auto paths = *route_state_path();
    ASSERT_TRUE(write_file_atomically(paths.current, "{").ok());
    auto untrusted = discover_physical_baseline(no_kernel());
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    EXPECT_TRUE(untrusted->route_state_present);
    EXPECT_FALSE(untrusted->route_journal_valid);
    EXPECT_FALSE(untrusted->offline_retirement_safe);
    ASSERT_GE(untrusted->errors.size(), 2u);
    EXPECT_TRUE(untrusted->errors[0].starts_with("parse route journal ")) << untrusted->errors[0];
    EXPECT_EQ(untrusted->errors[1],
              "Pyrrox TUN defensive scan: route journal cannot be validated; defensive route deletion skipped");
}

TEST_F(PhysicalBaseline, AnIpv6TableFailureMattersOnlyWithAnIpv6Gateway) {
    testing::inject_fault(testing::fault("GetIpForwardTable2", FaultKind::Fail, 5, "23"));
    auto with_gateway = discover_physical_baseline(no_kernel());
    ASSERT_FALSE(with_gateway.ok());

    testing::edit_network([](nlohmann::json& network) { remove_defaults(network, "::"); });
    auto without = discover_physical_baseline(no_kernel());
    ASSERT_TRUE(without.ok()) << without.error();
    EXPECT_FALSE(without->ipv6_expected);
    EXPECT_FALSE(without->ipv6_default_present);
    EXPECT_TRUE(without->ipv4_default_present);
}

}  // namespace
}  // namespace pyrrox::system_route
