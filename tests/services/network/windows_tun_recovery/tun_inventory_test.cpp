// The read-only inventory of own TUN adapters over two complete snapshots:
// identities, and a machine changed between the snapshots.
#include "services/network/windows_tun_recovery/tun_inventory.h"

#include <functional>

#include <gtest/gtest.h>

#include "services/network/windows_tun_recovery/tun_test_machine.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::windows_tun_recovery {
namespace {

using namespace testing_support;
using platform::sim::FaultKind;
using pyrrox::testing::add_adapter;
using pyrrox::testing::add_route;
using pyrrox::testing::route_entry;

TEST(TunInventory, WithoutOwnAdaptersNoTableIsRead) {
    pyrrox::testing::TempMachine machine;
    auto lower = kernel_tun("pyrrox tun", 40);  // the prefix is case-sensitive
    add_adapter(lower);
    auto later = kernel_tun("My Pyrrox TUN", 41);
    later["description"] = "Wintun Userspace Tunnel";
    add_adapter(later);
    watch_calls("GetUnicastIpAddressTable");
    watch_calls("GetIpForwardTable2");
    AttemptEventCapture recorder;
    testing::FakeTime time;

    auto inventory = read_tun_inventory_readonly(time);
    ASSERT_TRUE(inventory) << inventory.error();
    EXPECT_TRUE(inventory->empty());
    EXPECT_EQ(pyrrox::testing::calls_seen("GetUnicastIpAddressTable"), 0u);
    EXPECT_EQ(pyrrox::testing::calls_seen("GetIpForwardTable2"), 0u);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].key, "runtime.tun.readonlyInventory");
    EXPECT_EQ(recorder.events[0].message, "Complete readonly TUN inventory finished");
    EXPECT_EQ(recorder.events[0].details,
              (nlohmann::json{{"candidateCount", 0}, {"complete", true}, {"durationMs", 0}, {"error", nullptr},
                              {"strategy", "two-complete-snapshots-no-cross-transaction-cache"}}));
}

TEST(TunInventory, EveryOwnAdapterGetsItsIdentityAndVerdicts) {
    pyrrox::testing::TempMachine machine;
    // Down, with only a link-local address, placeholder DNS servers and the stack's routes.
    settled_tun(40, "Pyrrox TUN");
    auto foreign_guid = kernel_tun("Pyrrox TUN 2", 41);
    foreign_guid["guid"] = "{0A1B2C3D-0000-1111-2222-333344445555}";
    add_adapter(foreign_guid);
    auto physical_type = kernel_tun("ZarodeDUV TUN", 42);
    physical_type["ifType"] = 6;
    add_adapter(physical_type);
    auto by_description = pyrrox::testing::ethernet_adapter("Ethernet 7", 43);
    by_description["description"] = "Pyrrox TUN Adapter";
    add_adapter(by_description);
    // Without IPv4: known by its IPv6 index; a default route through it is hazardous.
    auto ipv6_only = kernel_tun("Pyrrox TUN 6", 44);
    ipv6_only["interfaces"].erase("2");
    add_adapter(ipv6_only);
    add_route(route_entry(44, "::", 0, "fdfe:dcba:9876::2"));

    TunInventorySnapshot snapshot;
    auto inventory = classify_tun_identity(snapshot);
    ASSERT_TRUE(inventory) << inventory.error();
    ASSERT_EQ(inventory->size(), 5u);
    const auto& r = *inventory;
    EXPECT_EQ(r[0].identity_status, "current-kernel-guid-confirmed");
    EXPECT_EQ(r[0].actual_guid_fingerprint, r[0].expected_guid_fingerprint);
    EXPECT_EQ(r[0].recovery_inert, true);
    EXPECT_EQ(r[0].recovery_inactive_preserved, true);
    EXPECT_EQ(r[0].hazardous_route_count, 0u);
    EXPECT_GT(r[0].attached_route_count.value_or(0), 0u);
    EXPECT_EQ(r[1].identity_status, "guid-not-current-kernel-contract");
    EXPECT_NE(r[1].actual_guid_fingerprint, r[1].expected_guid_fingerprint);
    EXPECT_EQ(r[2].identity_status, "not-virtual-tun");
    EXPECT_EQ(r[3].identity_status, "alias-not-owned");
    EXPECT_EQ(r[3].recovery_inert, false);
    EXPECT_EQ(r[3].recovery_inactive_preserved, false);
    EXPECT_FALSE(r[3].attached_route_count);
    EXPECT_EQ(r[4].identity_status, "current-kernel-guid-confirmed");
    EXPECT_EQ(r[4].interface_index, 44u);
    EXPECT_EQ(r[4].ipv6_interface_index, 44u);
    EXPECT_EQ(r[4].hazardous_route_count, 1u);
    EXPECT_EQ(r[4].recovery_inert, false);
    for (const auto& record : r) EXPECT_FALSE(record.recovery_observation_error) << record.serialize();
    // The caller keeps the second snapshot as its proof.
    EXPECT_TRUE(snapshot.taken);
    EXPECT_FALSE(snapshot.unicast_rows.empty());
}

std::uint32_t net_index_of(std::uint32_t index) {
    auto network = platform::sim::read_network().value();
    for (const auto& a : network["adapters"]) {
        if (a["index"] == index) return a["netIndex"].get<std::uint32_t>();
    }
    throw std::runtime_error("no adapter");
}

// A machine changed while the inventory read it gives a named failure; only a
// change of the own adapters themselves (as while a connection is taken down)
// is a network in motion, which a caller may read again.
TEST(TunInventory, AMachineChangedWhileItWasReadGivesANamedFailure) {
    using platform::sim::FaultSpec;
    // Between the two snapshots, or between the first listing and the own
    // adapter's interface read (its second GetIfEntry2: the listing reads one).
    const FaultSpec between_snapshots = pyrrox::testing::fault("GetAdaptersAddresses", FaultKind::ChangeBefore).nth(2);
    const FaultSpec before_its_read = pyrrox::testing::fault("GetIfEntry2", FaultKind::ChangeBefore, 0, "40").nth(2);
    struct Case {
        const char* name;
        FaultSpec where;
        std::function<void()> change;  // none: `where` is a failing call
        const char* failure;
        bool in_motion;
    };
    const std::vector<Case> cases{
        {"a route added", between_snapshots, [] { add_route(route_entry(40, "0.0.0.0", 1, "172.19.0.2")); },
         "TUN attached routes changed during complete readonly verification", true},
        {"an adapter added", between_snapshots, [] { add_adapter(kernel_tun("Pyrrox TUN 2", 41)); },
         "TUN readonly inventory changed during complete verification", true},
        {"the adapter gone before its interface read", before_its_read,
         [] { pyrrox::testing::edit_network([](nlohmann::json& n) { platform::sim::remove_adapter(n, 40); }); },
         "GetIfEntry2 failed interface_index=40 status=2", true},
        {"the adapter gone down before its interface read", before_its_read,
         [] {
             pyrrox::testing::edit_network([](nlohmann::json& n) {
                 for (auto& a : n["adapters"]) {
                     if (a["index"] == 40) a["operStatus"] = 2;
                 }
             });
         },
         "TUN interface changed during observation interface_index=40", true},
        {"the interface read refused", pyrrox::testing::fault("GetIfEntry2", FaultKind::Fail, 5, "40").nth(2), nullptr,
         "GetIfEntry2 failed interface_index=40 status=5", false},
        {"a shared LUID", between_snapshots,
         [] {
             auto twin = pyrrox::testing::tun_adapter("Other Tunnel", 45);
             twin["netIndex"] = net_index_of(40);
             add_adapter(twin);
         },
         "TUN readonly inventory native association is ambiguous", false},
        {"the TUN's index as another adapter's IPv6 index", between_snapshots,
         [] {
             auto other = pyrrox::testing::ethernet_adapter("Ethernet 9", 46);
             other["ipv6Index"] = 40;
             add_adapter(other);
         },
         "TUN readonly inventory native association is ambiguous", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pyrrox::testing::TempMachine machine;
        left_over_kernel_tun(40);
        if (c.change) {
            ASSERT_TRUE(platform::sim::add_change_hook(c.where, c.change));
        } else {
            pyrrox::testing::inject_fault(c.where);
        }
        AttemptEventCapture recorder;

        auto inventory = read_tun_inventory_readonly();
        ASSERT_FALSE(inventory);
        EXPECT_EQ(inventory.error(), c.failure);
        EXPECT_EQ(inventory_changed_during_verification(inventory.failure()), c.in_motion);
        ASSERT_EQ(recorder.events.size(), 1u);
        EXPECT_EQ(recorder.events[0].details["complete"], false);
        EXPECT_EQ(recorder.events[0].details["candidateCount"], nullptr);
        EXPECT_EQ(recorder.events[0].details["error"], c.failure);
    }
}

}  // namespace
}  // namespace pyrrox::windows_tun_recovery
