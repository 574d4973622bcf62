// The orphaned TUN route scan over a simulated machine: which rows it takes,
// the two looks around each delete, and a running kernel's adapter left alone.
#include "services/network/system_route/orphaned_tun_routes.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/route_rows.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/system_route/synthetic_ipv6.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/network/system_route/route_test_support.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {

// GoogleTest finds this by argument-dependent lookup in the report type's own namespace. Moved
// into the unnamed namespace below it would not be found, and failures would lose this readable
// text.
void PrintTo(const OrphanedTunRouteReport& r, std::ostream* out) {
    *out << "removed=" << r.removed;
    for (const auto& m : r.messages) *out << " [" << m << "]";
}

namespace {

using test::no_kernel;
using test::own_tun;
using testing::calls_seen;

using platform::sim::FaultKind;

// Captures the name by value, so the query stays usable after the argument is gone.
RunningKernelTunQuery kernel_on(const std::string& tun_name) {
    return [tun_name] { return Result<RunningKernelTun>(RunningKernelTun{true, tun_name}); };
}

// Changes the interface's first route with the destination and prefix length in place.
void change_route(std::uint32_t index, const std::string& destination, int length,
                  const std::function<void(nlohmann::json&)>& change) {
    (void)platform::sim::change_network([&](nlohmann::json& network) {
        // The callback returns true once a row was changed and false when none matched; in the
        // latter case the network is left as it was.
        auto& routes = network["routes"];
        for (auto it = routes.begin(); it != routes.end(); ++it) {
            if ((*it)["index"] == index && (*it)["destination"] == destination && (*it)["prefixLength"] == length) {
                change(*it);
                return true;
            }
        }
        return false;
    });
}

// Takes out the first match and returns at once, since erasing invalidates the iterator. It edits
// the simulated table directly, so a test can make a row vanish without the code under test
// calling a delete function.
void remove_route(std::uint32_t index, const std::string& destination, int length) {
    (void)platform::sim::change_network([&](nlohmann::json& network) {
        auto& routes = network["routes"];
        for (auto it = routes.begin(); it != routes.end(); ++it) {
            if ((*it)["index"] == index && (*it)["destination"] == destination && (*it)["prefixLength"] == length) {
                routes.erase(it);
                return true;
            }
        }
        return false;
    });
}

class OrphanedTunRoutes : public ::testing::Test {
protected:
    void SetUp() override { begin_route_table_cache(); }
    void TearDown() override { end_route_table_cache(); }

    // The defaults describe the plainest case: nothing journaled and no kernel running, so neither
    // protects a row.
    Result<OrphanedTunRouteReport> scan(const std::vector<std::uint32_t>& tun_set,
                                        const std::vector<RouteOwnershipRecord>& records = {},
                                        const RunningKernelTunQuery& kernel = no_kernel()) {
        return remove_orphaned_tun_routes(tun_set, records, kernel);
    }

    testing::TempMachine machine;
};

TEST_F(OrphanedTunRoutes, TakesKernelShapedUnjournaledRowsOnly) {
    auto tun = own_tun("Pyrrox TUN", 30);
    testing::add_route(testing::route_entry(tun, "0.0.0.0", 1, "0.0.0.0", 0, 3));
    testing::add_route(testing::route_entry(tun, "172.19.0.0", 30, "0.0.0.0", 256, 2));
    testing::add_route(testing::route_entry(tun, "::", 0, "::", 0, 3));
    testing::add_route(testing::route_entry(tun, "10.1.0.0", 16, "0.0.0.0", 0, 3));  // not a kernel shape
    testing::add_route(testing::route_entry(12, "0.0.0.0", 1, "0.0.0.0", 0, 3));     // not on the TUN set
    // Only the postimage's key is filled in, which shows that the key is enough to protect a row.
    // "0:0::" and "0::0" both equal "::", so comparing text would delete a journaled route.
    RouteOwnershipRecord journaled;
    journaled.postimage.interface_index = tun;
    journaled.postimage.destination = "0:0::";  // compared as an address
    journaled.postimage.next_hop = "0::0";
    journaled.postimage.prefix_length = 0;

    auto report = scan({tun}, {journaled});
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report, (OrphanedTunRouteReport{2, {}}));
    EXPECT_FALSE(test::route_present(tun, "0.0.0.0", 1, "0.0.0.0"));
    EXPECT_FALSE(test::route_present(tun, "172.19.0.0", 30, "0.0.0.0"));
    EXPECT_TRUE(test::route_present(tun, "::", 0, "::"));
    EXPECT_TRUE(test::route_present(tun, "10.1.0.0", 16, "0.0.0.0"));
    EXPECT_TRUE(test::route_present(12, "0.0.0.0", 1, "0.0.0.0"));
}

TEST_F(OrphanedTunRoutes, AnEmptySetReadsNothing) {
    own_tun("Pyrrox TUN", 30);
    // Any read of the route table would fail with this fault, so an empty report already shows
    // that the scan returned early. The call counts confirm it.
    testing::inject_fault(testing::fault("GetIpForwardTable2", FaultKind::Fail, 5));
    EXPECT_EQ(*scan({}), (OrphanedTunRouteReport{0, {}}));
    EXPECT_EQ(calls_seen("GetIpForwardTable2"), 0u);
    EXPECT_EQ(calls_seen("GetIfTable2"), 0u);
}

// The scan's tables, read partly before its deletions, end with it: the
// thread's next read sees the machine's table as it is now.
TEST_F(OrphanedTunRoutes, LeavesNoTableCachedBehind) {
    auto tun = own_tun("Pyrrox TUN", 30);
    testing::add_route(testing::route_entry(tun, "0.0.0.0", 1, "0.0.0.0", 0, 3));
    ASSERT_TRUE(scan({tun}));
    // Added once the scan is over, while the fixture's cache is still open. A table left over from
    // the scan would be served here and lack this row.
    testing::add_route(testing::route_entry(12, "10.9.0.0", 16, "192.168.1.1", 0, 3));
    auto rows = read_ip_forward_table_cached(2);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(std::any_of(rows->begin(), rows->end(), [](const platform::net::MibIpforwardRow2& row) {
        return row.interface_index == 12 && row.destination_prefix.prefix_length == 16;
    })) << "the table read after the scan is the current one";
}

// The name fits a kernel's TUN but the GUID does not, and a name alone proves nothing. Each
// candidate row gets its own message, and the address stays along with the routes.
TEST_F(OrphanedTunRoutes, AnUnverifiedAdapterKeepsItsRoutesAndAddress) {
    auto fake = testing::add_adapter(testing::tun_adapter("Pyrrox TUN", 32));  // its GUID is not the kernel's
    testing::add_route(testing::route_entry(fake, "0.0.0.0", 0, "0.0.0.0", 0, 3));
    testing::add_unicast_address(fake, kSyntheticIpv6Address, 64);
    auto report = scan({fake});
    ASSERT_TRUE(report.ok()) << report.error();
    // The default route, then the two stack routes the address brings.
    const std::string preserved = "TUN route ownership unconfirmed interface_index=32; route preserved";
    EXPECT_EQ(*report, (OrphanedTunRouteReport{0, {preserved, preserved, preserved}}));
    EXPECT_TRUE(test::route_present(fake, "0.0.0.0", 0, "0.0.0.0"));
    EXPECT_EQ(calls_seen("DeleteUnicastIpAddressEntry"), 0u);
}

// Each case disturbs the scan at one point and checks two things: what it reports, and whether the
// row is still there afterwards. A removal is counted only when the scan's own delete did it, so a
// row that went some other way gives 0 and no message.
TEST_F(OrphanedTunRoutes, TheLooksAroundTheDeleteDecide) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        // Holds either a report or an error. Doubts about a single row end up as messages in a
        // successful report, while ambiguity or a changed adapter identity fails the whole scan.
        Result<OrphanedTunRouteReport> expected;
        bool stays;
    };
    const std::uint32_t tun = 30;
    // Hooks the second read of the route table. By then the row has been chosen but not deleted,
    // which is why a row altered at this point can still be preserved.
    auto before_read_back = [](std::function<void()> change) {
        auto where = testing::fault("GetIpForwardTable2", FaultKind::ChangeBefore).nth(2);
        // Throws instead of going on, because a case without its hook would test an undisturbed
        // scan.
        if (!platform::sim::add_change_hook(where, std::move(change))) throw std::runtime_error("hook refused");
    };
    std::vector<Case> cases{
        {"metric changed",
         [&] { before_read_back([] { change_route(30, "0.0.0.0", 0, [](nlohmann::json& r) { r["metric"] = 9; }); }); },
         OrphanedTunRouteReport{0, {"TUN route changed interface_index=30; route preserved"}}, true},
        {"vanished on its own", [&] { before_read_back([] { remove_route(30, "0.0.0.0", 0); }); },
         OrphanedTunRouteReport{0, {}}, false},
        {"delete reports success, the row stays",
         [] { testing::inject_fault(testing::fault("DeleteIpForwardEntry2", FaultKind::NoEffect)); },
         OrphanedTunRouteReport{0, {"TUN route delete readback incomplete interface_index=30 status=0"}}, true},
        {"delete fails, the row is gone",
         [] { testing::inject_fault(testing::fault("DeleteIpForwardEntry2", FaultKind::EffectThenFail, 5)); },
         OrphanedTunRouteReport{0, {}}, false},
        {"two identical rows", [] { testing::add_route(testing::route_entry(30, "0.0.0.0", 0, "0.0.0.0", 0, 3)); },
         fail("ambiguous current route rows; configuration preserved"), true},
        {"the adapter changes identity between the looks",
         [&] {
             // The index stays 30 and only the GUID changes, so the adapter has to be identified
             // again before the delete and not just at the start of the scan.
             before_read_back([] {
                 (void)platform::sim::change_network([](nlohmann::json& network) {
                     for (auto& a : network["adapters"]) {
                         if (a["index"] == 30) a["guid"] = "{00000000-0000-0000-0000-000000000001}";
                     }
                     return true;
                 });
             });
         },
         fail("TUN modification identity is unconfirmed interface_index=30"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, hiding the fixture's. The route has to exist before arrange
        // runs, since the changes act on it or add a twin beside it.
        testing::TempMachine fresh;
        own_tun("Pyrrox TUN", tun);
        testing::add_route(testing::route_entry(tun, "0.0.0.0", 0, "0.0.0.0", 0, 3));
        c.arrange();
        auto report = scan({tun});
        // Both must agree on success or failure first, because the lines below read either the
        // value or the error of both.
        ASSERT_EQ(report.ok(), c.expected.ok()) << (report.ok() ? "" : report.error());
        if (report.ok()) EXPECT_EQ(*report, *c.expected);
        else EXPECT_EQ(report.error(), c.expected.error());
        // Clears the faults before looking at the table, so that a leftover hook cannot alter what
        // this last check reads.
        ASSERT_TRUE(platform::sim::clear_faults().ok());
        EXPECT_EQ(test::route_present(tun, "0.0.0.0", 0, "0.0.0.0"), c.stays);
    }
}

// The configured name has to match in full: "Pyrrox TUN" is the beginning of "Pyrrox TUN 0905",
// yet the older adapter is cleaned up while the live one keeps its routes.
TEST_F(OrphanedTunRoutes, ARunningKernelKeepsItsConfiguredTun) {
    auto live = own_tun("Pyrrox TUN", 30);
    auto older = own_tun("Pyrrox TUN 0905", 31);
    // The subnet routes the stack makes for each TUN's address pass the shape test.
    testing::add_unicast_address(live, "172.19.0.1", 30);
    testing::add_unicast_address(older, "172.19.0.5", 30);
    testing::add_route(testing::route_entry(live, "0.0.0.0", 1, "0.0.0.0", 0, 3));
    testing::add_route(testing::route_entry(older, "0.0.0.0", 1, "0.0.0.0", 0, 3));
    testing::add_unicast_address(older, kSyntheticIpv6Address, 64);

    auto report = scan({live, older}, {}, kernel_on("Pyrrox TUN"));
    // The live adapter is passed over without a message, so the list of messages is empty.
    ASSERT_TRUE(report.ok()) << report.error();
    // The older TUN's split default, its two IPv6 stack routes, then its address.
    EXPECT_EQ(*report, (OrphanedTunRouteReport{3, {}}));
    EXPECT_TRUE(test::route_present(live, "0.0.0.0", 1, "0.0.0.0"));
    EXPECT_TRUE(test::route_present(live, "172.19.0.0", 30, "0.0.0.0"));
    EXPECT_TRUE(test::route_present(live, "172.19.0.1", 32, "0.0.0.0"));
    EXPECT_FALSE(test::route_present(older, "0.0.0.0", 1, "0.0.0.0"));
    // The address is checked separately, as the count of 3 is already made up by one split default
    // and two stack routes.
    EXPECT_FALSE(verify_synthetic_ipv6_address(older, std::nullopt)->present);
}

// A kernel whose configuration has no TUN inbound (proxy mode) owns no
// adapter, not even one named exactly as earlier builds named theirs.
TEST_F(OrphanedTunRoutes, AProxyModeKernelOwnsNoAdapter) {
    auto earlier = own_tun("Pyrrox TUN", 30);
    testing::add_route(testing::route_entry(earlier, "0.0.0.0", 0, "0.0.0.0", 0, 3));
    // The kernel is running but names no TUN. The adapter's name is the one protected in the
    // previous test, so the configured name is what protects it there, not the mere presence of a
    // kernel.
    auto report = scan({earlier}, {}, [] { return Result<RunningKernelTun>(RunningKernelTun{true, std::nullopt}); });
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(report->removed, 1u);
    EXPECT_FALSE(test::route_present(earlier, "0.0.0.0", 0, "0.0.0.0"));
}

// When the kernel query fails, a kernel might still be using the adapter, so nothing is deleted.
// The scan itself succeeds and gives one message for the whole run instead of one for each route,
// with the query's error at its end.
TEST_F(OrphanedTunRoutes, UnknownKernelStateDeletesNothing) {
    auto tun = own_tun("Pyrrox TUN", 30);
    testing::add_route(testing::route_entry(tun, "0.0.0.0", 0, "0.0.0.0", 0, 3));
    testing::add_unicast_address(tun, kSyntheticIpv6Address, 64);
    auto report = scan({tun}, {}, [] { return Result<RunningKernelTun>(fail("process snapshot failed")); });
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report,
              (OrphanedTunRouteReport{0, {"TUN route deletion skipped: kernel state unknown: process snapshot failed"}}));
    EXPECT_TRUE(test::route_present(tun, "0.0.0.0", 0, "0.0.0.0"));
    EXPECT_EQ(calls_seen("DeleteUnicastIpAddressEntry"), 0u);
}

TEST_F(OrphanedTunRoutes, ADeadKernelsRoutesThroughItsOwnGatewayGo) {
    auto tun = own_tun("Pyrrox TUN", 30);
    auto fake = testing::add_adapter(testing::tun_adapter("Pyrrox TUN 2", 32));  // not the kernel's GUID
    testing::add_unicast_address(tun, "10.7.0.1", 24);  // stack routes outside the kernel's shapes
    testing::add_unicast_address(fake, "10.8.0.1", 24);
    testing::add_route(testing::route_entry(tun, "0.0.0.0", 0, "10.7.0.2", 0, 3));
    testing::add_route(testing::route_entry(fake, "0.0.0.0", 0, "10.8.0.2", 0, 3));
    testing::add_route(testing::route_entry(tun, "198.51.100.0", 24, "10.9.9.9", 0, 3));  // not its gateway
    // The gateway is the right one here, so protocol 2 in place of 3 is the sole reason this row
    // stays.
    testing::add_route(testing::route_entry(tun, "203.0.113.0", 24, "10.7.0.2", 0, 2));    // not static

    // The first scan runs while a kernel is using this TUN. The same routes must survive it, which
    // shows that the removal further down depends on the kernel being gone.
    auto kept = scan({tun, fake}, {}, kernel_on("Pyrrox TUN"));
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(*kept, (OrphanedTunRouteReport{0, {}}));
    EXPECT_TRUE(test::route_present(tun, "0.0.0.0", 0, "10.7.0.2"));

    auto report = scan({tun, fake});
    ASSERT_TRUE(report.ok()) << report.error();
    // One of the four gateway routes goes. The unverified adapter gives no message here, unlike in
    // the test above where its default route had no gateway.
    EXPECT_EQ(*report, (OrphanedTunRouteReport{1, {}}));
    EXPECT_FALSE(test::route_present(tun, "0.0.0.0", 0, "10.7.0.2"));
    EXPECT_TRUE(test::route_present(tun, "198.51.100.0", 24, "10.9.9.9"));
    EXPECT_TRUE(test::route_present(tun, "203.0.113.0", 24, "10.7.0.2"));
    EXPECT_TRUE(test::route_present(fake, "0.0.0.0", 0, "10.8.0.2"));  // unverified: a gateway route stays silently
}

}  // namespace
}  // namespace pyrrox::system_route
