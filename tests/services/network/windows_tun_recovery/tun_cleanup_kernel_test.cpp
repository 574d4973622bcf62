// The clean-up batch after the stand-in kernel was killed on a machine whose
// TUN adapters outlive their owner: addresses and DNS servers go, the adapter
// and the kernel's routes stay, and the adapter counts inert once the routes
// are gone too.
#include <csignal>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "platform/ip_helper.h"
#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "support/fake_time.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {
namespace {

namespace net = platform::net;
using windows_tun_recovery::last_tun_cleanup_report;
using windows_tun_recovery::readonly_tun_cleanup_batch;

// The kernel's routes: those through either TUN gateway.
std::vector<net::MibIpforwardRow2> kernel_routes() {
    std::vector<net::MibIpforwardRow2> out;
    for (auto family : {net::kAfInet, net::kAfInet6}) {
        net::MibTable<net::MibIpforwardRow2>* table = nullptr;
        EXPECT_EQ(net::get_ip_forward_table2(family, &table), net::kNoError);
        if (table == nullptr) continue;
        for (const auto& row : table->table) {
            auto hop = platform::sim::ip_text(row.next_hop);
            if (hop == "172.19.0.2" || hop == "fdfe:dcba:9876::2") out.push_back(row);
        }
        net::free_mib_table(table);
    }
    return out;
}

nlohmann::json tun_in_store() {
    auto network = platform::sim::read_network().value();
    nlohmann::json found;
    for (const auto& a : network["adapters"]) {
        if (a["alias"] == "Pyrrox TUN") found["dns"] = a["dns"];
    }
    found["unicast"] = nlohmann::json::array();
    for (const auto& u : network["unicast"]) {
        if (u["address"] == "172.19.0.1" || u["address"] == "fdfe:dcba:9876::1") found["unicast"].push_back(u["address"]);
    }
    return found;
}

TEST(TunCleanupKernel, AKilledKernelsAddressesAndDnsGoWhileItsRoutesKeepTheAdapterUnsettled) {
    TempMachine machine;
    edit_network([](nlohmann::json& network) { network["tunAdapterLifetime"] = "persistent"; });
    TempDir dir;
    std::uint16_t socks = free_port();
    Document document =
        direct_tun_document(dir, socks, "Pyrrox TUN", {"10.0.0.0/8", "192.168.0.0/16", "fc00::/7"});
    RunningKernel kernel(dir, document, socks, machine.elevated_environment());
    kernel.process().signal(SIGKILL);
    ASSERT_EQ(kernel.process().wait(), 128 + SIGKILL);
    auto routes = kernel_routes();
    ASSERT_FALSE(routes.empty());
    ASSERT_EQ(tun_in_store()["unicast"].size(), 2u);
    FakeTime time;

    auto first = readonly_tun_cleanup_batch(time, time);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "TUN routes or configuration remain after native recovery");
    auto report = last_tun_cleanup_report().value();
    EXPECT_EQ(report.removed_addresses, 2u);
    EXPECT_EQ(report.cleared_dns_families, 2u);
    EXPECT_FALSE(report.assignment_changed_during_recovery);
    ASSERT_EQ(report.after.size(), 1u);
    EXPECT_GT(report.after[0].hazardous_route_count.value_or(0), 0u);
    EXPECT_EQ(tun_in_store(), (nlohmann::json{{"dns", {{"2", nlohmann::json::array()}, {"23", nlohmann::json::array()}}},
                                              {"unicast", nlohmann::json::array()}}));
    EXPECT_EQ(kernel_routes().size(), routes.size());  // routes are never the batch's business
    EXPECT_EQ(windows_tun_recovery::detect_tun_adapter_residue().value(), true);

    // The orphan scan takes only on-link routes; these go through the TUN gateway, so the test removes them.
    for (const auto& route : routes) ASSERT_EQ(net::delete_ip_forward_entry2(&route), net::kNoError);
    ASSERT_TRUE(readonly_tun_cleanup_batch(time, time));
    report = last_tun_cleanup_report().value();
    EXPECT_EQ(report.inert_adapters, 1u);
    EXPECT_EQ(report.removed_addresses, 0u);
    EXPECT_TRUE(report.after.empty());
    EXPECT_EQ(windows_tun_recovery::detect_tun_adapter_residue().value(), false);
    EXPECT_TRUE(time.sleeps().empty());
}

}  // namespace
}  // namespace pyrrox::testing
