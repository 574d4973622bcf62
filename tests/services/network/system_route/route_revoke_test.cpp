// Live-row lookups, TUN shapes and identity, and the undo of one ownership
// record with its two looks and read-back, over a simulated machine.
#include <gtest/gtest.h>

#include "platform/sim/network_state.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/record_revoke.h"
#include "services/network/system_route/route_rows.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/system_route/route_test_support.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

using testing::calls_seen;

using platform::net::MibIpforwardRow2;
using platform::sim::FaultKind;

// Stages routes and adapters on a simulated machine and checks what undoing one ownership record
// does to them. The first three tests work on values alone; the rest run on a fixture whose
// helpers add a route, read its live row back as an image and wrap that image in a record. The
// record then goes to revoke_route_record, and the test checks the returned count or exact error
// text, and in most cases the live table as well. Injected faults and a change hook cover calls
// that fail, calls that do nothing and a machine that changes midway.
MibIpforwardRow2 row(std::uint32_t index, const std::string& destination, std::uint8_t length, const std::string& hop,
                     std::uint32_t protocol) {
    MibIpforwardRow2 r{};
    r.interface_index = index;
    r.destination_prefix.prefix = *platform::sim::parse_ip(destination);
    r.destination_prefix.prefix_length = length;
    r.next_hop = *platform::sim::parse_ip(hop);
    r.protocol = protocol;
    return r;
}

TEST(TunShape, OnlyTheShapesTheTunSetupsMake) {
    struct Case {
        MibIpforwardRow2 route;
        bool known;
    };
    for (const auto& c : std::vector<Case>{
             {row(30, "0.0.0.0", 0, "0.0.0.0", 3), true},
             {row(30, "::", 0, "::", 3), true},
             {row(30, "0.0.0.0", 1, "0.0.0.0", 3), true},
             {row(30, "128.0.0.0", 1, "0.0.0.0", 3), true},
             {row(30, "8000::", 1, "::", 3), true},
             {row(30, "0.0.0.0", 1, "0.0.0.0", 2), false},
             {row(30, "128.0.0.0", 1, "0.0.0.0", 2), false},
             {row(30, "172.19.0.1", 32, "0.0.0.0", 2), true},
             {row(30, "172.19.0.0", 30, "0.0.0.0", 3), true},
             {row(30, "172.19.0.1", 24, "0.0.0.0", 2), false},
             {row(30, "fd7a:7079:7272::", 64, "::", 2), true},
             {row(30, "fdfe:dcba:9876::1", 128, "::", 2), true},
             {row(30, "0.0.0.0", 0, "172.19.0.1", 3), false},  // through a gateway
             {row(30, "0.0.0.0", 0, "0.0.0.0", 1), false},
         }) {
        // The cast makes the length print as a number, because an 8-bit value would stream as a
        // character.
        EXPECT_EQ(has_known_managed_tun_shape(c.route), c.known)
            << platform::sim::ip_text(c.route.destination_prefix.prefix) << "/"
            << int(c.route.destination_prefix.prefix_length) << " p" << c.route.protocol;
    }
}

TEST(TargetLabels, NameKindInterfaceAndForDirectRoutesTheirAddresses) {
    EXPECT_EQ(route_target_label(RouteClearTarget::direct_ipv4("8.8.8.8", 12, "192.168.1.1")),
              "direct-ipv4:8.8.8.8@if12-via-192.168.1.1");
    EXPECT_EQ(route_target_label(RouteClearTarget::direct_ipv6("2001:db8::1", 4, "fe80::1")),
              "direct-ipv6:2001:db8::1@if4-via-fe80::1");
    EXPECT_EQ(route_target_label(RouteClearTarget::tun_ipv4_default(30)), "tun-ipv4-default@if30");
    EXPECT_EQ(route_target_label(RouteClearTarget::tun_ipv6_default(30)), "tun-ipv6-default@if30");
    EXPECT_EQ(route_target_label(RouteClearTarget::tun_ipv6_address(30)), "tun-ipv6-address@if30");
    RouteClearResult result;
    // One failure fills two lists under the same label: remaining gets the label alone, failures
    // gets it with the reason.
    record_route_clear_failure(result, RouteClearTarget::tun_ipv4_default(30), "boom");
    EXPECT_EQ(result.remaining, std::vector<std::string>{"tun-ipv4-default@if30"});
    EXPECT_EQ(result.failures, (std::vector<RouteClearFailure>{{"tun-ipv4-default@if30", "boom"}}));
}

// The image is worked out from the target alone, so no machine is needed. The target kind picks
// prefix length and metric: a TUN default gives /0 with metric 3, a direct IPv4 target gives /32
// with metric 1.
TEST(LegacyImage, TheRowALegacyBuildWrote) {
    auto tun = legacy_target_image(RouteClearTarget::tun_ipv6_default(30));
    ASSERT_TRUE(tun.ok());
    EXPECT_EQ(tun->destination, "::");
    EXPECT_EQ(tun->next_hop, "::");
    EXPECT_EQ(tun->prefix_length, 0);
    EXPECT_EQ(tun->metric, 3u);
    EXPECT_EQ(tun->protocol, 3);
    EXPECT_EQ(tun->valid_lifetime, 0xFFFFFFFFu);
    auto direct = legacy_target_image(RouteClearTarget::direct_ipv4("8.8.8.8", 12, "192.168.1.1"));
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(direct->prefix_length, 32);
    EXPECT_EQ(direct->metric, 1u);
    // This target stands for an address on the adapter, not a route, so there is no row to
    // describe and the call gives an error instead of an image.
    EXPECT_EQ(legacy_target_image(RouteClearTarget::tun_ipv6_address(30)).error(),
              "unicast address is not a route ownership record");
}

// Each test gets a new fixture, hence a new machine with no own TUN yet. Tests that need further
// adapters or routes add them themselves.
class LiveRoutes : public ::testing::Test {
protected:
    // The machine is a member, so it is built before SetUp and destroyed after TearDown; the cache
    // therefore begins and ends while the machine exists.
    void SetUp() override { begin_route_table_cache(); }
    void TearDown() override { end_route_table_cache(); }

    // The live row's image, as a record would have recorded it.
    RouteRowImage live_image(const std::string& destination, std::uint8_t length, const std::string& hop,
                             std::uint32_t index = 12) {
        // Only the four key fields are filled in. The remaining fields come from the row that is
        // found, so the returned image holds the metric, protocol and lifetimes that are live at
        // this moment.
        RouteRowImage key;
        key.interface_index = index;
        key.destination = destination;
        key.prefix_length = length;
        key.next_hop = hop;
        auto found = find_current_route_row(key);
        // The lookup has two layers: a failed result means the key was malformed or ambiguous, an
        // empty optional means no such row. Both throw here, so a badly staged test stops instead
        // of going on with an empty image.
        if (!found || !*found) throw std::runtime_error("no live row for " + destination);
        return *route_row_image(**found);
    }

    RouteOwnershipRecord record_of(RouteClearTarget target, RouteRowImage postimage,
                                   RouteOwnershipKind kind = RouteOwnershipKind::Created) {
        RouteOwnershipRecord r;
        r.target = std::move(target);
        // The fingerprint is read from the live adapter, so the adapter must exist when the record
        // is made. It is also taken before the postimage is moved into the record.
        r.interface_fingerprint = *interface_guid_fingerprint(postimage.interface_index);
        r.postimage = std::move(postimage);
        r.kind = kind;
        r.phase = RouteRecordPhase::Applied;
        return r;
    }

    // The kernel's own adapter, added at its first use.
    std::uint32_t own_tun() {
        // Zero means not added yet. Tests that call created_direct more than once thus share one
        // adapter at index 30.
        if (!own_tun_) own_tun_ = test::own_tun("Pyrrox TUN", 30);
        return own_tun_;
    }

    // A host route an earlier build made through the kernel's own adapter.
    RouteOwnershipRecord created_direct() {
        // The route is added before live_image looks for it. Calling this again while the row is
        // still there would make two rows with one key, and live_image would throw.
        testing::add_route(testing::route_entry(own_tun(), "203.0.113.7", 32, "172.19.0.1", 5));
        return record_of(RouteClearTarget::direct_ipv4("203.0.113.7", own_tun(), "172.19.0.1"),
                         live_image("203.0.113.7", 32, "172.19.0.1", own_tun()));
    }

    // Meant for keys whose lookup succeeds, as the result is dereferenced unchecked. Tests of
    // malformed or ambiguous keys call find_current_route_row themselves.
    bool present(const RouteRowImage& image) { return find_current_route_row(image)->has_value(); }

    testing::TempMachine machine;
    std::uint32_t own_tun_ = 0;
};

TEST_F(LiveRoutes, LookupMatchesKeyOnlyAndRefusesAmbiguity) {
    auto image = live_image("0.0.0.0", 0, "192.168.1.1");
    // The metric is not part of the key, so a wrong one still finds the row.
    image.metric = 999;
    EXPECT_TRUE(present(image));
    image.next_hop = "::";
    EXPECT_FALSE(present(image));  // the families of the row decide: no IPv4 row has an IPv6 next hop
    image.destination = "1.2.3";
    EXPECT_EQ(find_current_route_row(image).error(), "invalid route destination");
    // The destination is made valid again so that the gateway is the only bad field left.
    image.destination = "0.0.0.0";
    image.next_hop = "gateway";
    EXPECT_EQ(find_current_route_row(image).error(), "invalid route gateway");

    testing::add_route(testing::route_entry(12, "203.0.113.9", 32, "192.168.1.1", 5));
    // Same interface, destination, length and next hop as the row above; only the last value
    // differs, so the key fits both rows.
    testing::add_route(testing::route_entry(12, "203.0.113.9", 32, "192.168.1.1", 7));
    // live_image would throw on the doubled key, so the image is borrowed from the default route
    // and its key rewritten by hand.
    RouteRowImage twice = live_image("0.0.0.0", 0, "192.168.1.1");
    twice.destination = "203.0.113.9";
    twice.prefix_length = 32;
    EXPECT_EQ(find_current_route_row(twice).error(), "ambiguous current route rows; configuration preserved");
    // The undo passes the lookup's error on unchanged and does not pick one of the two rows.
    EXPECT_EQ(revoke_route_record(record_of(RouteClearTarget::direct_ipv4("203.0.113.9", 12, "192.168.1.1"), twice)).error(),
              "ambiguous current route rows; configuration preserved");
}

TEST_F(LiveRoutes, TunIdentityIsConfirmedOnlyForTheKernelsAdapter) {
    const std::string alias = "Pyrrox TUN";
    // The GUID is derived from the alias, which is what ties the adapter to the kernel; the
    // adapter at index 31 is given no such GUID.
    auto ours = testing::add_adapter(
        testing::tun_adapter(alias, 30, platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid(alias))));
    auto theirs = testing::add_adapter(testing::tun_adapter("Other VPN TUN", 31));
    // Without a recorded fingerprint the check rests on the adapter itself and returns its current
    // fingerprint. With one, the two must also agree.
    auto identity = confirm_tun_identity(ours, std::nullopt);
    ASSERT_TRUE(identity.ok()) << identity.error();
    EXPECT_EQ(*identity, *interface_guid_fingerprint(ours));
    EXPECT_TRUE(confirm_tun_identity(ours, *identity).ok());
    EXPECT_EQ(confirm_tun_identity(ours, std::string("sha256:other")).error(),
              "TUN identity changed interface_index=30; configuration preserved");
    EXPECT_EQ(confirm_tun_identity(theirs, std::nullopt).error(), "TUN modification identity is unconfirmed interface_index=31");
}

TEST_F(LiveRoutes, CreatedRouteIsDeletedAndReadBack) {
    auto record = created_direct();
    auto count = revoke_route_record(record);
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 1u);
    EXPECT_FALSE(present(record.postimage));
    // Gone already: nothing to do, no call.
    testing::inject_fault(testing::fault("DeleteIpForwardEntry2", FaultKind::Fail, 5));
    EXPECT_EQ(*revoke_route_record(record), 0u);
    // The zero count alone would not prove this: a delete that reports failure after its row has
    // gone also yields 0, as the read-back test shows. Hence the calls are counted too.
    EXPECT_EQ(calls_seen("DeleteIpForwardEntry2"), 0u);
}

TEST_F(LiveRoutes, UpdatedRouteGetsItsPreimageBack) {
    auto record = created_direct();
    record.kind = RouteOwnershipKind::UpdatedWithPreimage;
    record.preimage = record.postimage;
    // The live row still equals the postimage, which the undo requires. The preimage differs from
    // it in metric and in the immortal flag, so the final comparison of whole images passes only
    // if both were written back.
    record.preimage->metric = 50;
    record.preimage->immortal = !record.postimage.immortal;
    auto count = revoke_route_record(record);
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(live_image("203.0.113.7", 32, "172.19.0.1", own_tun()), *record.preimage);
}

TEST_F(LiveRoutes, ARouteThatDiffersOrIsBorrowedIsLeftAlone) {
    auto record = created_direct();
    auto changed = record;
    // The key still finds the row, but the image is now off by one in the metric. That is enough
    // to count as somebody else's change, and the route stays.
    changed.postimage.metric += 1;
    EXPECT_EQ(revoke_route_record(changed).error(), "current route differs from the recorded postimage; route preserved");
    auto borrowed = record;
    borrowed.kind = RouteOwnershipKind::BorrowedUnchanged;
    // A borrowed direct route is no error: there is nothing to undo, so the count is 0 and the row
    // stays.
    EXPECT_EQ(*revoke_route_record(borrowed), 0u);
    EXPECT_TRUE(present(record.postimage));
    EXPECT_EQ(calls_seen("DeleteIpForwardEntry2"), 0u);
}

TEST_F(LiveRoutes, ABorrowedTunDefaultThatRemainsIsAFailure) {
    const std::string alias = "Pyrrox TUN";
    auto tun = testing::add_adapter(
        testing::tun_adapter(alias, 30, platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid(alias))));
    testing::add_route(testing::route_entry(tun, "0.0.0.0", 0, "0.0.0.0", 0));
    auto record = record_of(RouteClearTarget::tun_ipv4_default(tun), live_image("0.0.0.0", 0, "0.0.0.0", tun),
                            RouteOwnershipKind::BorrowedUnchanged);
    // Unlike the borrowed direct route, which gives 0, a TUN default still in the table is
    // reported, so the caller cannot take the undo as complete.
    EXPECT_EQ(revoke_route_record(record).error(), "borrowed TUN default route remains; row and ownership receipt preserved");
    // The same route created by an earlier build on the kernel's own adapter goes.
    record.kind = RouteOwnershipKind::Created;
    // Only the kind has changed since the refusal above, so the kind alone decides between the two
    // outcomes.
    EXPECT_EQ(*revoke_route_record(record), 1u);
}

// The journal lies where any program of the user can write it, and the
// fingerprints and images it would need are readable by anyone: a record with
// both right still moves no route of another adapter's, nor one of the stack's.
TEST_F(LiveRoutes, NoRecordMovesARouteOffTheOwnTunOrOneOfTheStack) {
    const auto tun = own_tun();
    testing::add_unicast_address(tun, "172.19.0.1", 30);  // brings its host route, protocol local
    testing::add_route(testing::route_entry(12, "10.77.0.5", 32, "192.168.1.1", 5));
    testing::add_route(testing::route_entry(12, "0.0.0.0", 0, "0.0.0.0", 0));  // on-link through Ethernet
    struct Case {
        const char* name;
        RouteClearTarget target;
        RouteRowImage postimage;
        const char* reason;
    };
    const Case cases[] = {
        {"a default route on Ethernet", RouteClearTarget::tun_ipv4_default(12), live_image("0.0.0.0", 0, "0.0.0.0"),
         kRouteNotOnOwnTun},
        {"the machine's own host route", RouteClearTarget::direct_ipv4("192.168.1.23", 12, "0.0.0.0"),
         live_image("192.168.1.23", 32, "0.0.0.0"), kRouteOfTheStack},
        {"an administrator's static route", RouteClearTarget::direct_ipv4("10.77.0.5", 12, "192.168.1.1"),
         live_image("10.77.0.5", 32, "192.168.1.1"), kRouteNotOnOwnTun},
        {"the own adapter's host route", RouteClearTarget::direct_ipv4("172.19.0.1", tun, "0.0.0.0"),
         live_image("172.19.0.1", 32, "0.0.0.0", tun), kRouteOfTheStack},
    };
    for (const Case& c : cases) {
        // One kind would delete the row and the other would rewrite it, so both ways of changing a
        // route are tried.
        for (auto kind : {RouteOwnershipKind::Created, RouteOwnershipKind::UpdatedWithPreimage}) {
            auto record = record_of(c.target, c.postimage, kind);
            if (kind == RouteOwnershipKind::UpdatedWithPreimage) {
                record.preimage = record.postimage;
                // The preimage has to differ from the live row, or a forbidden restore would leave
                // no trace in the comparison below.
                record.preimage->metric += 40;
            }
            EXPECT_EQ(*foreign_route_reason(record.postimage), std::optional<std::string>(c.reason)) << c.name;
            auto outcome = revoke_route_record(record);
            ASSERT_FALSE(outcome.ok()) << c.name;
            EXPECT_EQ(outcome.error(), c.reason) << c.name;
            EXPECT_EQ(live_image(c.postimage.destination, c.postimage.prefix_length, c.postimage.next_hop,
                                 c.postimage.interface_index),
                      c.postimage)
                << c.name;
        }
    }
    EXPECT_EQ(calls_seen("DeleteIpForwardEntry2"), 0u);
    EXPECT_EQ(calls_seen("SetIpForwardEntry2"), 0u);
    // A route of the own adapter is the system's to undo.
    EXPECT_EQ(*foreign_route_reason(created_direct().postimage), std::nullopt);
}

TEST_F(LiveRoutes, TheReadBackDecidesWhatAFailingCallMeant) {
    struct Case {
        FaultKind kind;
        Result<std::uint64_t> expected;
    };
    // The row's presence afterwards decides, not the status. Deleted but reported as failed gives
    // success with a count of 0; status 5 with the row still there is an error; so is status 0
    // with the row still there.
    for (const auto& c : std::vector<Case>{
             {FaultKind::EffectThenFail, std::uint64_t{0}},
             {FaultKind::Fail, fail("route revoke readback incomplete status=5; journal retained")},
             {FaultKind::NoEffect, fail("route revoke readback incomplete status=0; journal retained")},
         }) {
        // A fault from the previous case may still be armed, so it is cleared before this case
        // stages its route.
        ASSERT_TRUE(platform::sim::clear_faults().ok());
        auto record = created_direct();
        testing::inject_fault(testing::fault("DeleteIpForwardEntry2", c.kind, c.kind == FaultKind::NoEffect ? 0 : 5));
        auto count = revoke_route_record(record);
        ASSERT_EQ(count.ok(), c.expected.ok()) << (count.ok() ? "" : count.error());
        if (count.ok()) {
            EXPECT_EQ(*count, *c.expected);
            EXPECT_FALSE(present(record.postimage));
        } else {
            EXPECT_EQ(count.error(), c.expected.error());
            EXPECT_TRUE(present(record.postimage));
            ASSERT_TRUE(platform::sim::clear_faults().ok());
            // The faults are cleared first so that this delete can work. A row left behind would
            // double the key when the next case adds the same route.
            ASSERT_EQ(*revoke_route_record(record), 1u);  // leave the machine clean for the next case
        }
    }
}

TEST_F(LiveRoutes, RowAndAdapterGoneBetweenTheLooks) {
    auto index = test::own_tun("Pyrrox TUN", 9);
    testing::add_route(testing::route_entry(index, "203.0.113.8", 32, "10.0.0.1", 5));
    auto record = record_of(RouteClearTarget::direct_ipv4("203.0.113.8", index, "10.0.0.1"),
                            live_image("203.0.113.8", 32, "10.0.0.1", index));
    auto before_second_look = testing::fault("GetIpForwardTable2", FaultKind::ChangeBefore).nth(3);  // the second look, after the adapter check
    // The hook takes the adapter away just before the chosen table read, so the first look still
    // finds the row and the undo goes ahead.
    ASSERT_TRUE(platform::sim::add_change_hook(before_second_look, [index] {
                    (void)platform::sim::change_network([index](nlohmann::json& network) {
                        platform::sim::remove_adapter(network, index);
                        return true;
                    });
                }).ok());
    // The vanished adapter is reported as an error, not as a route already gone; only a first look
    // that finds nothing yields a plain 0.
    EXPECT_EQ(revoke_route_record(record).error(), "GetIfEntry2 failed interface_index=9 status=2");
    // The next run finds nothing at its first look.
    EXPECT_EQ(*revoke_route_record(record), 0u);
}

}  // namespace
}  // namespace pyrrox::system_route
