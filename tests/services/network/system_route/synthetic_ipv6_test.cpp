// The synthetic TUN IPv6 address: its double inventory, the proof against the
// journal's receipt, and its removal with a read-back.
#include "services/network/system_route/synthetic_ipv6.h"

#include <gtest/gtest.h>

#include "services/network/system_route/adapter_classes.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

using platform::sim::FaultKind;

// Proves that the synthetic IPv6 address is deleted only when the adapter, the address row and the
// receipt agree, by running the verify and remove calls on a simulated network. The fixture adds a
// TUN adapter and takes the receipt from it, then the tests plant or drop address rows and compare
// exact error texts. Hooks and faults change the network, or the answer of a system call, in the
// middle of an operation. They stay armed until clear_faults, so a test that stages several
// situations clears them in between.
void add_address(std::uint32_t index, const std::string& address, int prefix, std::uint32_t prefix_origin = 1,
                 std::uint32_t suffix_origin = 1) {
    testing::add_unicast_address(index, address, prefix, prefix_origin, suffix_origin);
}

// Drops the first row whose text equals the address, and returns at once because the removal
// shifts the rows the loop is indexing. Finding no row is not an error, and the outcome is
// discarded, so callers may use it when the address may already be gone.
void remove_address(const std::string& address) {
    (void)platform::sim::change_network([&](nlohmann::json& network) {
        auto& rows = network["unicast"];
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].value("address", "") == address) {
                platform::sim::remove_unicast(network, i);
                return true;
            }
        }
        return false;
    });
}

class SyntheticIpv6 : public ::testing::Test {
protected:
    // The adapter has to exist before the receipt can be taken, because the fingerprint is
    // computed from the interface at that index. The GUID is derived from the same name the
    // adapter carries, which makes it the kernel's own TUN.
    void SetUp() override {
        tun = testing::add_adapter(testing::tun_adapter(
            "Pyrrox TUN", 30, platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid("Pyrrox TUN"))));
        receipt = *interface_guid_fingerprint(tun);
    }
    // Dereferences the result without a check, so it fits only states in which verification itself
    // succeeds.
    bool present() { return verify_synthetic_ipv6_address(tun, receipt)->present; }

    testing::TempMachine machine;
    std::uint32_t tun = 0;
    std::string receipt;
};

// Verification and removal are two calls with the same index and receipt; the removal needs no
// result handed over from the earlier verification.
TEST_F(SyntheticIpv6, TheRecordedAddressIsDeletedAndReadBack) {
    add_address(tun, kSyntheticIpv6Address, 64);
    auto verified = verify_synthetic_ipv6_address(tun, receipt);
    ASSERT_TRUE(verified.ok()) << verified.error();
    EXPECT_TRUE(verified->present);
    ASSERT_TRUE(verified->interface.has_value());
    EXPECT_EQ(verified->interface->fingerprint, receipt);
    EXPECT_EQ(verified->row->on_link_prefix_length, 64);

    // The call has two kinds of success: true means a row was deleted, false means there was none
    // to delete. The repeated call below gets the second.
    auto removed = remove_synthetic_tun_ipv6_address(tun, receipt);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(present());
    // Gone already: nothing to do.
    EXPECT_FALSE(*remove_synthetic_tun_ipv6_address(tun, receipt));
}

// Each row arranges one reason for refusal and names the exact error. The cases share one machine,
// so an address planted by one must be gone before the next begins.
TEST_F(SyntheticIpv6, NothingIsTouchedWithoutProof) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        // The index handed to the removal, which need not be the fixture's adapter: 31 is paired
        // with the receipt of the adapter at 30 to make the identity look moved.
        std::uint32_t index;
        // An empty optional stands for a legacy record without a fingerprint. Its case puts the
        // address on interface 12 while asking about 30, so nothing ties that address to the
        // caller.
        std::optional<std::string> receipt;
        std::string error;
    };
    // Has the right form, the prefix and 64 digits, so it gets past the format check and fails
    // only when compared with the adapter's real fingerprint.
    const std::string other_receipt = "sha256:" + std::string(64, '0');
    std::vector<Case> cases = {
        {"prefix 128", [&] { add_address(tun, kSyntheticIpv6Address, 128); }, 30, receipt,
         "synthetic IPv6 address configuration changed; receipt retained"},
        {"router advertisement", [&] { add_address(tun, kSyntheticIpv6Address, 64, 4, 1); }, 30, receipt,
         "synthetic IPv6 address configuration changed; receipt retained"},
        {"index reused", [&] { add_address(tun, kSyntheticIpv6Address, 64); }, 30, other_receipt,
         "synthetic IPv6 interface index was reused; receipt retained"},
        {"identity moved", [&] {}, 31, receipt, "synthetic IPv6 interface identity moved or is ambiguous; receipt retained"},
        {"receipt of 63 digits", [&] {}, 30, "sha256:" + std::string(63, 'a'),
         "synthetic IPv6 receipt fingerprint is invalid; receipt retained"},
        {"receipt not hex", [&] {}, 30, "sha256:" + std::string(63, 'a') + "g",
         "synthetic IPv6 receipt fingerprint is invalid; receipt retained"},
        {"legacy address elsewhere", [&] { add_address(12, kSyntheticIpv6Address, 64); }, 30, std::nullopt,
         "legacy synthetic IPv6 resource elsewhere has unknown ownership; receipt retained"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto removed = remove_synthetic_tun_ipv6_address(c.index, c.receipt);
        ASSERT_FALSE(removed.ok());
        EXPECT_EQ(removed.error(), c.error);
        // One call removes at most one row, and a call that finds none changes nothing, so the
        // cases that plant no address pass through here unharmed.
        remove_address(kSyntheticIpv6Address);
        remove_address(kSyntheticIpv6Address);
    }
    // Upper-case digits are a valid receipt; with nothing there, nothing is present.
    std::string upper = receipt;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. The loop also raises the letters of the prefix, which the next line puts back.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The prefix "sha256:" is 7 characters long, so only the digits after it stay in upper case.
    upper.replace(0, 7, "sha256:");
    // No adapter was added at index 77, yet this is a successful answer with an empty interface,
    // not an error.
    auto none = verify_synthetic_ipv6_address(77, upper);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->present);
    EXPECT_FALSE(none->interface.has_value());
}

TEST_F(SyntheticIpv6, ChangesWhileReadingAreCaught) {
    // The hook adds an adapter just before the address table is read. The interface lists taken on
    // either side of that read then differ, and the inventory is refused instead of pairing
    // addresses with outdated interfaces.
    auto before_unicast = testing::fault("GetUnicastIpAddressTable", FaultKind::ChangeBefore).nth(1);
    ASSERT_TRUE(platform::sim::add_change_hook(before_unicast, [] { testing::add_adapter({{"alias", "Late"}}); }).ok());
    EXPECT_EQ(read_synthetic_ipv6_inventory().error(), "synthetic IPv6 interface inventory changed; receipt retained");

    // Without this the first hook would remain registered during the second scenario. The adapter
    // it added stays on the machine, but it is there before the next verification starts and so
    // does not count as a change.
    ASSERT_TRUE(platform::sim::clear_faults().ok());
    // The address appears between the two evaluations.
    auto second_read = testing::fault("GetIfTable2", FaultKind::ChangeBefore).nth(3);
    // One inventory reads the interfaces before and after the addresses, so the third GetIfTable2
    // call opens the second evaluation. The first evaluation saw no address and the second sees
    // one; each is consistent in itself, and only comparing them reveals the change.
    ASSERT_TRUE(platform::sim::add_change_hook(second_read, [&] { add_address(tun, kSyntheticIpv6Address, 64); }).ok());
    EXPECT_EQ(verify_synthetic_ipv6_address(tun, receipt).error(),
              "synthetic IPv6 identity or configuration changed during verification; receipt retained");
}

// Three deletes are staged: the row vanishes first, the call does nothing, and the call fails. The
// outcome follows from whether the row is still there afterwards, not from the call's status
// alone.
TEST_F(SyntheticIpv6, TheReadBackDecidesWhatTheDeleteMeant) {
    add_address(tun, kSyntheticIpv6Address, 64);
    auto vanish = testing::fault("DeleteUnicastIpAddressEntry", FaultKind::ChangeBefore).nth(1);
    // The row disappears after the proof but before the delete runs, so the delete finds nothing.
    // That counts as success with false, since the address is gone but this call did not remove
    // it.
    ASSERT_TRUE(platform::sim::add_change_hook(vanish, [] { remove_address(kSyntheticIpv6Address); }).ok());
    auto removed = remove_synthetic_tun_ipv6_address(tun, receipt);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_FALSE(*removed);

    ASSERT_TRUE(platform::sim::clear_faults().ok());
    // The hook took the previous row away, so the next scenario needs a new one.
    add_address(tun, kSyntheticIpv6Address, 64);
    // The call has no effect on the table, so only the read-back can tell that the address is
    // still present.
    testing::inject_fault(testing::fault("DeleteUnicastIpAddressEntry", FaultKind::NoEffect));
    EXPECT_EQ(remove_synthetic_tun_ipv6_address(tun, receipt).error(),
              "synthetic IPv6 delete readback still_present=true; receipt retained");
    // No new address is planted here, because the delete without effect left the row in place for
    // the failing one.
    ASSERT_TRUE(platform::sim::clear_faults().ok());
    // The status given to the fault comes back in the error text as status=5, next to the
    // interface index.
    testing::inject_fault(testing::fault("DeleteUnicastIpAddressEntry", FaultKind::Fail, 5));
    EXPECT_EQ(remove_synthetic_tun_ipv6_address(tun, receipt).error(),
              "DeleteUnicastIpAddressEntry failed interface_index=30 status=5");
    EXPECT_TRUE(present());
}

}  // namespace
}  // namespace pyrrox::system_route
