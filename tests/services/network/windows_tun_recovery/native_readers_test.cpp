// The adapter list and the two tables as the system reads them, over the
// simulated IP Helper, with its buffer, no-data and failure statuses.
#include "services/network/windows_tun_recovery/native_readers.h"

#include <gtest/gtest.h>

#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "vocabulary/utf16.h"

namespace pyrrox::windows_tun_recovery {
namespace {

using platform::sim::FaultKind;
using testing::inject_fault;
using testing::fault;

// Runs the adapter, unicast and forward table readers against a simulated machine and checks both
// the rows and the exact error texts. A test creates a TempMachine, changes its adapters or
// injects a fault into a named system call, and only then calls the reader, which sees that state.
// The small helpers turn addresses into text, look a row up by alias and add adapters in bulk. The
// WideField test needs no machine, since it converts a plain array.
std::vector<std::string> texts(const std::vector<ip::Address>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) out.push_back(ip::format_address(a));
    return out;
}

// Returns a pointer into the given vector, or nullptr when no alias matches, so the rows must
// outlive any use of the result. Calls on a temporary list may only compare the pointer with
// nullptr within the same statement.
const NativeAdapterRow* find(const std::vector<NativeAdapterRow>& rows, const std::string& alias) {
    for (const auto& r : rows) {
        if (r.alias == alias) return &r;
    }
    return nullptr;
}

void add_adapters(int count, const std::string& prefix) {
    std::vector<nlohmann::json> adapters;
    for (int i = 0; i < count; ++i) {
        // The 120-character description makes each row large, so that 40 of them outgrow the
        // reader's first buffer.
        adapters.push_back({{"alias", prefix + std::to_string(i)}, {"description", std::string(120, 'd')}});
    }
    testing::add_adapters(adapters);
}

TEST(AdapterList, AFreshMachineReadsWithItsInterfaceRows) {
    testing::TempMachine machine;
    auto rows = query_adapter_addresses(false);
    ASSERT_TRUE(rows.ok()) << rows.error();
    // An assertion that stops the test, because the rows are indexed right after it.
    ASSERT_EQ(rows->size(), 2u);
    const auto& ethernet = (*rows)[1];
    EXPECT_EQ((*rows)[0].alias, "Loopback Pseudo-Interface 1");
    EXPECT_EQ((*rows)[0].access_type, 1u);
    EXPECT_EQ(ethernet.alias, "Ethernet");
    EXPECT_EQ(ethernet.interface_index, 12u);
    EXPECT_EQ(ethernet.ipv6_interface_index, 12u);
    EXPECT_EQ(ethernet.mtu, 1500u);
    EXPECT_EQ(ethernet.access_type, 2u);
    EXPECT_EQ(ethernet.connection_type, 1u);
    EXPECT_EQ(ethernet.oper_status, 1u);
    EXPECT_EQ(ethernet.interface_type, 6u);
    EXPECT_NE(ethernet.luid, 0u);
    // Gateways of both families share one list, as do the DNS servers below, and the order is part
    // of the check.
    EXPECT_EQ(texts(ethernet.gateways), (std::vector<std::string>{"192.168.1.1", "fe80::1"}));
    EXPECT_EQ(texts(ethernet.dns_servers),
              (std::vector<std::string>{"192.168.1.1", "fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"}));
    ASSERT_EQ(ethernet.unicast_addresses.size(), 3u);
    EXPECT_EQ(ip::format_address(ethernet.unicast_addresses[0].address), "192.168.1.23");
    EXPECT_EQ(ethernet.unicast_addresses[0].on_link_prefix_length, 24);
    EXPECT_EQ(ethernet.unicast_addresses[1].on_link_prefix_length, 64);
    EXPECT_EQ(ethernet.unicast_addresses[0].dad_state, 4u);
}

TEST(AdapterList, HiddenAdaptersOnlyWithAllInterfaces) {
    testing::TempMachine machine;
    testing::add_adapter({{"alias", "Hidden filter"}, {"hidden", true}});
    // The argument chooses whether all interfaces are asked for; the hidden adapter shows up only
    // with true.
    EXPECT_EQ(find(*query_adapter_addresses(false), "Hidden filter"), nullptr);
    EXPECT_NE(find(*query_adapter_addresses(true), "Hidden filter"), nullptr);
}

TEST(AdapterList, ALargeListGrowsTheBufferOnce) {
    testing::TempMachine machine;
    add_adapters(40, "Extra ");
    auto rows = query_adapter_addresses(false);
    ASSERT_TRUE(rows.ok()) << rows.error();
    // The 40 added adapters plus the two of a fresh machine. Finding the last one by name shows
    // the list was not cut short.
    EXPECT_EQ(rows->size(), 42u);
    EXPECT_NE(find(*rows, "Extra 39"), nullptr);
}

TEST(AdapterList, OverflowingTwiceFails) {
    testing::TempMachine machine;
    add_adapters(40, "Extra ");
    // Adapters arrive between the two calls, so the grown buffer is short again.
    auto before_second = fault("GetAdaptersAddresses", FaultKind::ChangeBefore);
    // The hook runs just before the second call, after the first has already reported the size it
    // needs. The 20 late adapters then exceed the buffer grown to that size.
    ASSERT_TRUE(platform::sim::add_change_hook(before_second.nth(2), [] { add_adapters(20, "Late "); }).ok());
    auto rows = query_adapter_addresses(true);
    ASSERT_FALSE(rows.ok());
    // Status 111 is the overflow status itself: after one retry the reader gives up and passes it
    // on instead of growing again.
    EXPECT_EQ(rows.error(), "GetAdaptersAddresses failed status=111");
}

TEST(AdapterList, NoDataIsEmptyOnlyWithAllInterfaces) {
    testing::TempMachine machine;
    // The fault is not tied to one call, so it answers both queries below with the no-data status
    // 232. Only the query for all interfaces may take that as an empty list.
    inject_fault(fault("GetAdaptersAddresses", FaultKind::NoTable));
    auto all = query_adapter_addresses(true);
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_TRUE(all->empty());
    auto visible = query_adapter_addresses(false);
    ASSERT_FALSE(visible.ok());
    EXPECT_EQ(visible.error(), "GetAdaptersAddresses failed status=232");
}

TEST(AdapterList, OtherStatusesFail) {
    testing::TempMachine machine;
    // Status 8 is neither overflow nor no data, so it fails even with all interfaces, where no
    // data would pass.
    inject_fault(fault("GetAdaptersAddresses", FaultKind::Fail, 8));
    auto rows = query_adapter_addresses(true);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error(), "GetAdaptersAddresses failed status=8");
}

TEST(AdapterList, AnUnreadableInterfaceRowKeepsTheListsValues) {
    testing::TempMachine machine;
    // The last argument limits the fault to interface index 12, the Ethernet adapter, so the
    // loopback's row can still be read.
    inject_fault(fault("GetIfEntry2", FaultKind::Fail, 2, "12"));
    auto rows = query_adapter_addresses(false);
    ASSERT_TRUE(rows.ok()) << rows.error();
    const auto* ethernet = find(*rows, "Ethernet");
    ASSERT_NE(ethernet, nullptr);
    EXPECT_EQ(ethernet->description, "Intel(R) Ethernet Connection I219-LM");
    // The MTU and access type come from the interface row, so without it they stay empty and 0.
    // Description, connection type and interface type are still filled from the adapter list, and
    // the query as a whole succeeds.
    EXPECT_FALSE(ethernet->mtu.has_value());
    EXPECT_EQ(ethernet->access_type, 0u);
    EXPECT_EQ(ethernet->connection_type, 1u);
    EXPECT_EQ(ethernet->interface_type, 6u);
    // The loopback's row was read.
    EXPECT_EQ(find(*rows, "Loopback Pseudo-Interface 1")->access_type, 1u);
}

TEST(WideField, RunsToTheFirstNulOrOverAllUnits) {
    std::array<char16_t, 257> field{};
    // With all 257 units filled there is no terminator, so the conversion has to stop at the end
    // of the array.
    field.fill(u'a');
    EXPECT_EQ(wide_field_to_string(field), std::string(257, 'a'));
    field[3] = u'\0';
    EXPECT_EQ(wide_field_to_string(field), "aaa");
    field[1] = 0xD800;  // a lone surrogate
    // The lone surrogate becomes U+FFFD, three bytes in UTF-8. The literal is split because "a" is
    // a hex digit and would otherwise be read as part of the \xBD escape.
    EXPECT_EQ(wide_field_to_string(field), "a\xEF\xBF\xBD" "a");
    field[0] = u'\0';
    EXPECT_EQ(wide_field_to_string(field), "");
}

TEST(UnicastTable, ReadsRowsAndTreatsNoDataAsEmpty) {
    testing::TempMachine machine;
    auto rows = read_unicast_address_table(0);
    ASSERT_TRUE(rows.ok()) << rows.error();
    // Family 0 reads both families at once: the two IPv4 rows counted below and three IPv6 rows.
    EXPECT_EQ(rows->size(), 5u);
    auto v4 = read_unicast_address_table(2);
    ASSERT_TRUE(v4.ok());
    EXPECT_EQ(v4->size(), 2u);

    for (std::uint32_t status : {232u, 1168u}) {
        // The earlier fault is cleared first, so that each status is tested alone.
        ASSERT_TRUE(platform::sim::clear_faults().ok());
        inject_fault(fault("GetUnicastIpAddressTable", FaultKind::Fail, status));
        auto empty = read_unicast_address_table(23);
        ASSERT_TRUE(empty.ok()) << status;
        EXPECT_TRUE(empty->empty());
    }
    ASSERT_TRUE(platform::sim::clear_faults().ok());
    inject_fault(fault("GetUnicastIpAddressTable", FaultKind::Fail, 5));
    // Any other status fails, and the message carries both the family asked for and the status.
    EXPECT_EQ(read_unicast_address_table(23).error(), "GetUnicastIpAddressTable failed family=23 status=5");
    ASSERT_TRUE(platform::sim::clear_faults().ok());
    // Success without a table is an error here, whereas the forward table reader takes the same
    // case as empty.
    inject_fault(fault("GetUnicastIpAddressTable", FaultKind::NoTable));
    EXPECT_EQ(read_unicast_address_table(0).error(), "GetUnicastIpAddressTable succeeded without a table");
}

TEST(ForwardTable, EveryFailureStatusFailsAndNoTableIsEmpty) {
    testing::TempMachine machine;
    auto v4 = read_ip_forward_table(2);
    ASSERT_TRUE(v4.ok()) << v4.error();
    bool found_default = false;
    for (const auto& row : *v4) {
        EXPECT_EQ(row.destination_prefix.prefix.family, platform::net::kAfInet);
        // Prefix length 0 matches every destination, which makes this the default route. The flag
        // is needed because a table without such a row would otherwise pass the loop unnoticed.
        if (row.destination_prefix.prefix_length == 0) {
            found_default = true;
            EXPECT_EQ(row.interface_index, 12u);
            EXPECT_EQ(ip::format_address(*address_of(row.next_hop)), "192.168.1.1");
        }
    }
    EXPECT_TRUE(found_default);

    // Status 1168 counts as empty for the unicast table but as a failure here, so the two readers
    // cannot share one status rule.
    inject_fault(fault("GetIpForwardTable2", FaultKind::Fail, 1168).nth(1));
    EXPECT_EQ(read_ip_forward_table(23).error(), "GetIpForwardTable2 failed family=23 status=1168");
    inject_fault(fault("GetIpForwardTable2", FaultKind::NoTable).nth(1));
    auto none = read_ip_forward_table(2);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace pyrrox::windows_tun_recovery
