// The DNS baseline and the residue gate, read from a simulated machine.
#include "services/network/windows_tun_recovery/tun_residue.h"

#include <gtest/gtest.h>

#include "services/network/windows_tun_recovery/tun_cleanup_batch.h"
#include "services/network/windows_tun_recovery/tun_test_machine.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::windows_tun_recovery {
namespace {

using namespace testing_support;

// Runs first in this process: no batch has run, so there is no last report.
TEST(TunResidue, AFreshMachineCountsItsEthernetAndItsPlaceholders) {
    pyrrox::testing::TempMachine machine;
    settled_tun(40, "Pyrrox TUN");  // down and empty: no residue
    auto baseline = observe_tun_adapter_residue();
    ASSERT_TRUE(baseline) << baseline.error();
    EXPECT_TRUE(baseline->checked);
    EXPECT_EQ(baseline->physical_adapter_count, 1u);
    EXPECT_EQ(baseline->physical_dns_server_count, 4u);  // 192.168.1.1 and the three site-local placeholders
    EXPECT_EQ(baseline->pyrrox_tun_dns_server_count, 0u);
    EXPECT_EQ(baseline->tun_dns_observations.size(), 1u);
    EXPECT_TRUE(baseline->errors.empty());
    EXPECT_FALSE(baseline->last_tun_cleanup);
    EXPECT_NE(baseline->serialize().find("\"lastTunCleanup\":null"), std::string::npos);
    EXPECT_EQ(detect_tun_adapter_residue().value(), false);
}

TEST(TunResidue, ALeftOverTunIsResidueAndNamedInTheBaseline) {
    pyrrox::testing::TempMachine machine;
    left_over_kernel_tun(40);
    pyrrox::testing::edit_network([](nlohmann::json& network) {
        // Only virtual or loopback adapters are up.
        pyrrox::testing::adapter_at(network, 12)["operStatus"] = 2;
    });
    auto baseline = observe_tun_adapter_residue().value();
    EXPECT_EQ(baseline.physical_adapter_count, 0u);
    EXPECT_EQ(baseline.pyrrox_tun_dns_server_count, 2u);
    EXPECT_EQ(baseline.errors, (std::vector<std::string>{
                                   "effective TUN configuration remains interface_index=40; configuration preserved",
                                   "no usable physical adapter for DNS baseline",
                                   "Pyrrox TUN adapter still advertises 2 DNS server(s)"}));
    EXPECT_EQ(detect_tun_adapter_residue().value(), true);

    // After a clean-up run the baseline carries its report.
    testing::FakeTime time;
    ASSERT_TRUE(readonly_tun_cleanup_batch(time, time));
    auto after = observe_tun_adapter_residue().value();
    ASSERT_TRUE(after.last_tun_cleanup);
    EXPECT_EQ(after.last_tun_cleanup->removed_addresses, 2u);
    EXPECT_EQ(after.pyrrox_tun_dns_server_count, 0u);
    EXPECT_EQ(detect_tun_adapter_residue().value(), false);
}

TEST(TunResidue, AFailedInventoryFailsBoth) {
    pyrrox::testing::TempMachine machine;
    left_over_kernel_tun(40);
    // An unreadable route table fails the inventory, and both observations pass its text on.
    pyrrox::testing::inject_fault(pyrrox::testing::fault("GetIpForwardTable2", platform::sim::FaultKind::Fail, 8));
    auto failed = observe_tun_adapter_residue();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "GetIpForwardTable2 failed family=2 status=8");
    EXPECT_EQ(detect_tun_adapter_residue().error(), failed.error());
}

}  // namespace
}  // namespace pyrrox::windows_tun_recovery
