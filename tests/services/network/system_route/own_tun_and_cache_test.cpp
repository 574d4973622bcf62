// The own TUN lookups over a simulated machine, and the per-thread route table cache.
#include <thread>

#include <gtest/gtest.h>

#include "foundation/perf/counters.h"
#include "services/network/system_route/own_tun.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

using platform::sim::FaultKind;

std::string contract_guid(const std::string& alias) {
    return platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid(alias));
}

TEST(OwnTunLookup, IndexesOfOwnNamedAdaptersSortedOnce) {
    testing::TempMachine machine;
    auto v4_only = testing::tun_adapter("ZarodeDUV TUN", 21, contract_guid("ZarodeDUV TUN"));
    v4_only["interfaces"].erase("23");
    auto named_by_description = testing::tun_adapter("Local Area Connection 4", 40);
    named_by_description["description"] = "ZarodeDUV TUN adapter";
    auto lower = testing::tun_adapter("pyrrox tun", 41);
    auto short_prefix = testing::tun_adapter("Pyrrox TU", 42);
    testing::add_adapters({v4_only, testing::tun_adapter("Pyrrox TUN 2", 14, contract_guid("Pyrrox TUN 2")),
                           named_by_description, lower, short_prefix,
                           testing::tun_adapter("Pyrrox TUN-1", 9, contract_guid("Pyrrox TUN-1"))});
    auto named = list_own_tun_interface_indexes();
    ASSERT_TRUE(named.ok()) << named.error();
    EXPECT_EQ(*named, (std::vector<std::uint32_t>{9, 14, 21, 40}));
    auto verified = list_verified_own_tun_interface_indexes();
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_EQ(*verified, (std::vector<std::uint32_t>{9, 14, 21}));
}

TEST(OwnTunLookup, NoOwnAdapterIsAnEmptyList) {
    testing::TempMachine machine;
    EXPECT_TRUE(list_own_tun_interface_indexes()->empty());
    EXPECT_TRUE(list_verified_own_tun_interface_indexes()->empty());
}

TEST(OwnTunLookup, AFailureOnTheSecondAdapterEndsTheVerifiedLookup) {
    testing::TempMachine machine;
    testing::add_adapters({testing::tun_adapter("Pyrrox TUN a", 31, contract_guid("Pyrrox TUN a")),
                           testing::tun_adapter("Pyrrox TUN b", 32, contract_guid("Pyrrox TUN b")),
                           testing::tun_adapter("Pyrrox TUN c", 33, contract_guid("Pyrrox TUN c"))});
    testing::inject_fault(testing::fault("GetIfEntry2", FaultKind::Fail, 31, "32"));
    // The list's own interface-row read of 32 fails too; it keeps the list's values.
    auto verified = list_verified_own_tun_interface_indexes();
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), "GetIfEntry2 failed interface_index=32 status=31");
    EXPECT_EQ(*list_own_tun_interface_indexes(), (std::vector<std::uint32_t>{31, 32, 33}));

    ASSERT_TRUE(platform::sim::clear_faults().ok());
    testing::inject_fault(testing::fault("GetAdaptersAddresses", FaultKind::Fail, 8));
    EXPECT_EQ(list_own_tun_interface_indexes().error(), "GetAdaptersAddresses failed status=8");
    EXPECT_EQ(list_verified_own_tun_interface_indexes().error(), "GetAdaptersAddresses failed status=8");
}

perf::CounterSlotValues table_queries() {
    return perf::performance_counter_table().slot_values(perf::CounterSlot::RouteTableQuery);
}

class RouteTableCache : public ::testing::Test {
protected:
    void SetUp() override { begin_route_table_cache(); }
    void TearDown() override { end_route_table_cache(); }
    testing::TempMachine machine;
};

TEST_F(RouteTableCache, RepeatsTheFirstReadUntilTheFamilyIsInvalidated) {
    auto before = table_queries();
    auto first = read_ip_forward_table_cached(2);
    ASSERT_TRUE(first.ok()) << first.error();
    testing::add_route(testing::route_entry(12, "203.0.113.7", 32, "192.168.1.1"));
    auto second = read_ip_forward_table_cached(2);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->size(), first->size());
    EXPECT_EQ(table_queries().attempts - before.attempts, 1u);

    auto v6 = read_ip_forward_table_cached(23);
    ASSERT_TRUE(v6.ok());
    invalidate_route_table_cache_family(2);
    EXPECT_EQ(read_ip_forward_table_cached(2)->size(), first->size() + 1);
    EXPECT_EQ(read_ip_forward_table_cached(23)->size(), v6->size());
    EXPECT_EQ(table_queries().attempts - before.attempts, 3u);

    end_route_table_cache();
    ASSERT_TRUE(read_ip_forward_table_cached(23).ok());
    EXPECT_EQ(table_queries().attempts - before.attempts, 4u);
}

TEST_F(RouteTableCache, AnEmptyTableIsCachedAFailureIsNot) {
    testing::inject_fault(testing::fault("GetIpForwardTable2", FaultKind::Fail, 8).nth(1));
    testing::inject_fault(testing::fault("GetIpForwardTable2", FaultKind::NoTable).nth(2));
    auto before = table_queries();
    auto failed = read_ip_forward_table_cached(23);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "GetIpForwardTable2 failed family=23 status=8");
    auto empty = read_ip_forward_table_cached(23);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(read_ip_forward_table_cached(23)->empty());
    auto after = table_queries();
    EXPECT_EQ(after.attempts - before.attempts, 2u);
    EXPECT_EQ(after.errors - before.errors, 1u);
    EXPECT_EQ(after.successes - before.successes, 1u);
}

TEST_F(RouteTableCache, EachThreadReadsForItself) {
    ASSERT_TRUE(read_ip_forward_table_cached(2).ok());
    auto before = table_queries();
    std::thread other([] {
        ASSERT_TRUE(read_ip_forward_table_cached(2).ok());
        end_route_table_cache();
    });
    other.join();
    EXPECT_EQ(table_queries().attempts - before.attempts, 1u);
    ASSERT_TRUE(read_ip_forward_table_cached(2).ok());
    EXPECT_EQ(table_queries().attempts - before.attempts, 1u);
}

}  // namespace
}  // namespace pyrrox::system_route
