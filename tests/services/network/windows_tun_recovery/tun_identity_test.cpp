// The kernel's TUN adapter told from look-alikes by its alias, type and GUID.
#include "services/network/windows_tun_recovery/tun_identity.h"

#include <gtest/gtest.h>

#include "platform/sim/network_state.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::windows_tun_recovery {
namespace {

using platform::sim::FaultKind;

NativeAdapterRow adapter_named(const std::vector<NativeAdapterRow>& rows, const std::string& alias) {
    for (const auto& r : rows) {
        if (r.alias == alias) return r;
    }
    throw std::runtime_error("no adapter " + alias);
}

TEST(KernelGuid, IsTheMd5OfWintunAndTheAliasInMemoryLayout) {
    // MD5("wintunPyrrox TUN") = 1aa3c05b 1e56 d17c 6c22368ce9dc8e4e, the first three fields little-endian.
    EXPECT_EQ(platform::sim::guid_text(kernel_tun_guid("Pyrrox TUN")), "{5BC0A31A-561E-7CD1-6C22-368CE9DC8E4E}");
    auto bytes = guid_memory_bytes(platform::sim::parse_guid("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 16>{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA,
                                                   0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
}

TEST(TunInterfaceEntry, ConfirmsOnlyTheKernelsAdapter) {
    testing::TempMachine machine;
    const std::string alias = "Pyrrox TUN-013000-4242";
    testing::add_adapter(testing::tun_adapter(alias, 30, platform::sim::guid_text(kernel_tun_guid(alias))));
    testing::add_adapter(testing::tun_adapter("Pyrrox TUN stale", 31));
    testing::add_adapter(testing::tun_adapter("Other TUN", 32, platform::sim::guid_text(kernel_tun_guid("Other TUN"))));
    auto rows = query_adapter_addresses(false);
    ASSERT_TRUE(rows.ok()) << rows.error();

    auto kernel = read_tun_interface_entry(adapter_named(*rows, alias));
    ASSERT_TRUE(kernel.ok()) << kernel.error();
    EXPECT_TRUE(*kernel);
    EXPECT_FALSE(*read_tun_interface_entry(adapter_named(*rows, "Pyrrox TUN stale")));

    // Without an own prefix or of another type: no, and no read (a failing read is never met).
    testing::inject_fault(testing::fault("GetIfEntry2", FaultKind::Fail, 2));
    auto foreign = read_tun_interface_entry(adapter_named(*rows, "Other TUN"));
    ASSERT_TRUE(foreign.ok());
    EXPECT_FALSE(*foreign);
    auto typed = adapter_named(*rows, alias);
    typed.interface_type = 6;
    ASSERT_TRUE(read_tun_interface_entry(typed).ok());
    EXPECT_FALSE(*read_tun_interface_entry(typed));

    auto failed = read_tun_interface_entry(adapter_named(*rows, alias));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "GetIfEntry2 failed interface_index=30 status=2");
}

TEST(TunInterfaceEntry, AChangedRowIsAFailure) {
    testing::TempMachine machine;
    const std::string alias = "Pyrrox TUN";
    testing::add_adapter(testing::tun_adapter(alias, 30, platform::sim::guid_text(kernel_tun_guid(alias))));
    auto row = adapter_named(*query_adapter_addresses(false), alias);
    for (auto change : std::vector<std::function<void(NativeAdapterRow&)>>{
             [](auto& r) { r.oper_status = 2; },
             [](auto& r) { r.luid += 1; },
             [](auto& r) { r.luid = 0; },
             [](auto& r) { r.alias += " 2"; },
         }) {
        auto changed = row;
        change(changed);
        auto r = read_tun_interface_entry(changed);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "TUN interface changed during observation interface_index=30");
    }
}

}  // namespace
}  // namespace pyrrox::windows_tun_recovery
