// What may be acted on: the per-record rules, the revoke decision, journal
// validation, the targets a journal covers and where journals live.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "services/network/system_route/record_checks.h"
#include "services/network/system_route/route_journal_rules.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

// Used both as the recorded and as the live fingerprint, so the two match unless a case alters one
// of them.
const std::string kFp = "sha256:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Both lifetimes are set to the infinite value, so an image passes the finite-lifetime rule unless
// a case lowers one. Metric 5 is the baseline the revoke cases move away from.
RouteRowImage image(std::uint32_t index, std::string destination, std::uint8_t prefix, std::string next_hop) {
    RouteRowImage i;
    i.interface_index = index;
    i.destination = std::move(destination);
    i.prefix_length = prefix;
    i.next_hop = std::move(next_hop);
    i.metric = 5;
    i.protocol = 3;
    i.valid_lifetime = 0xFFFFFFFF;
    i.preferred_lifetime = 0xFFFFFFFF;
    return i;
}

RouteOwnershipRecord direct_record(RouteOwnershipKind kind = RouteOwnershipKind::Created) {
    RouteOwnershipRecord r;
    r.target = RouteClearTarget::direct_ipv4("203.0.113.7", 7, "192.168.1.1");
    r.interface_fingerprint = kFp;
    r.postimage = image(7, "203.0.113.7", 32, "192.168.1.1");
    r.kind = kind;
    r.phase = RouteRecordPhase::Applied;
    return r;
}

// The order of the rules is part of what is tested, since several cases break more than one. A
// preimage with index 0 also has a key unlike the postimage's, yet the broken image is what gets
// reported; a prefix of 33 likewise hides the key mismatch it causes.
TEST(OwnershipRecordRules, FirstBrokenRuleNamesItself) {
    struct Case {
        std::string name;
        std::function<void(RouteOwnershipRecord&)> change;
        std::string error;
    };
    std::vector<Case> cases = {
        {"valid", [](auto&) {}, ""},
        {"blank fingerprint", [](auto& r) { r.interface_fingerprint = "   "; }, "recorded interface identity is missing"},
        {"address target", [](auto& r) { r.target = RouteClearTarget::tun_ipv6_address(7); },
         "TUN address targets cannot carry route ownership records"},
        {"v4 destination out of range", [](auto& r) { r.target.destination = "10.0.0.256"; },
         "direct IPv4 target destination is invalid"},
        {"v4 next hop of the other family", [](auto& r) { r.target.next_hop = "fe80::1"; },
         "direct IPv4 target next hop is invalid"},
        {"v6 destination", [](auto& r) { r.target = RouteClearTarget::direct_ipv6("1.2.3.4", 7, "fe80::1"); },
         "direct IPv6 target destination is invalid"},
        {"v6 next hop with a zone",
         [](auto& r) { r.target = RouteClearTarget::direct_ipv6("2001:db8::1", 7, "fe80::1%7"); },
         "direct IPv6 target next hop is invalid"},
        {"image index 0", [](auto& r) { r.postimage.interface_index = 0; }, "route image interface index is invalid"},
        {"image destination", [](auto& r) { r.postimage.destination = " 203.0.113.7"; }, "route image destination is invalid"},
        {"image next hop", [](auto& r) { r.postimage.next_hop = "gateway"; }, "route image next hop is invalid"},
        {"image families", [](auto& r) { r.postimage.destination = "192.0.2.1"; r.postimage.next_hop = "fe80::1"; },
         "route image destination and next hop families differ"},
        {"image prefix 33", [](auto& r) { r.postimage.prefix_length = 33; },
         "route image prefix length is invalid for its family"},
        {"TUN default with prefix 1",
         [](auto& r) {
             // The target stands for prefix length 0. Interface, destination and next hop all
             // agree here, so the /1 alone makes the keys differ: half of a split default is not
             // covered by a default-route target.
             r.target = RouteClearTarget::tun_ipv4_default(7);
             r.postimage = image(7, "0.0.0.0", 1, "0.0.0.0");
         },
         "route target and postimage keys differ"},
        {"postimage on another interface", [](auto& r) { r.postimage.interface_index = 8; },
         "route target and postimage keys differ"},
        {"addresses compared as addresses",
         [](auto& r) {
             // The texts differ but the addresses are equal: 2001:0db8:0:0::0001 is 2001:db8::1,
             // and FE80::1 is fe80::1. A plain string comparison would refuse this valid record.
             r.target = RouteClearTarget::direct_ipv6("2001:db8::1", 7, "fe80::1");
             r.postimage = image(7, "2001:0db8:0:0::0001", 128, "FE80::1");
         },
         ""},
        {"updated without preimage", [](auto& r) { r.kind = RouteOwnershipKind::UpdatedWithPreimage; },
         "updated route preimage is missing"},
        {"preimage key", [](auto& r) { r.preimage = image(7, "203.0.113.8", 32, "192.168.1.1"); },
         "route preimage and postimage keys differ"},
        {"broken preimage", [](auto& r) { r.preimage = image(0, "203.0.113.7", 32, "192.168.1.1"); },
         "route image interface index is invalid"},
        {"finite preimage of an update",
         [](auto& r) {
             // Revoking an update writes the preimage back. With a lifetime of 1800 nobody can
             // tell how much of it had run out by then, so such a record is refused. Copying the
             // postimage first keeps the keys equal and leaves the lifetime as the one broken
             // rule.
             r.kind = RouteOwnershipKind::UpdatedWithPreimage;
             r.preimage = r.postimage;
             r.preimage->valid_lifetime = 1800;
         },
         "finite-lifetime route preimage cannot be restored without aging evidence"},
        {"finite preimage of a creation",
         [](auto& r) {
             // The same finite preimage is accepted here, because revoking a creation deletes the
             // row and does not restore the old one.
             r.preimage = r.postimage;
             r.preimage->valid_lifetime = 1800;
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's damage cannot leak into the next.
        auto record = direct_record();
        c.change(record);
        auto valid = validate_ownership_record(record);
        if (c.error.empty()) {
            EXPECT_TRUE(valid.ok()) << valid.error();
        } else {
            ASSERT_FALSE(valid.ok());
            EXPECT_EQ(valid.error(), c.error);
        }
    }
}

// The cases pin down which rule wins. An invalid record is preserved even when the route is gone.
// A missing route is then skipped without a fingerprint being needed, even for a prepared record.
// Unconfirmed ownership is reported ahead of an unreadable fingerprint. Deleting or restoring
// comes last, once identity and postimage both match.
TEST(RevokeDecision, FirstMatchingRuleDecides) {
    auto live = image(7, "203.0.113.7", 32, "192.168.1.1");
    // The live metric is 6 where the record says 5. That one step is enough to have a created
    // route preserved, while a borrowed route is skipped whatever its metric.
    auto bumped = live;
    bumped.metric += 1;
    // The preimage differs from the postimage in metric alone, 1 against 5, so the expected
    // restore shows that the old row is handed back and not the current one.
    auto updated = direct_record(RouteOwnershipKind::UpdatedWithPreimage);
    updated.preimage = updated.postimage;
    updated.preimage->metric = 1;
    struct Case {
        std::string name;
        RouteOwnershipRecord record;
        std::optional<RouteRowImage> current;
        std::optional<std::string> fingerprint;
        RevokeDecision expected;
    };
    // Takes the record by value, so a case can alter its copy inline within the table.
    auto with = [](RouteOwnershipRecord r, auto change) {
        change(r);
        return r;
    };
    const RevokeDecision unconfirmed = RevokePreserve{"route mutation ownership is unconfirmed; current route preserved"};
    // A fingerprint of blanks counts as unavailable, but one with a trailing space counts as
    // changed: the text is tested for blankness, yet it is not trimmed before the comparison.
    std::vector<Case> cases = {
        {"invalid record preserved although gone", with(direct_record(), [](auto& r) { r.interface_fingerprint = ""; }),
         std::nullopt, kFp, RevokePreserve{"recorded interface identity is missing"}},
        {"borrowed, route differs", direct_record(RouteOwnershipKind::BorrowedUnchanged), bumped, kFp, RevokeSkip{}},
        {"created, route gone", direct_record(), std::nullopt, std::nullopt, RevokeSkip{}},
        {"prepared, route gone", with(direct_record(), [](auto& r) { r.phase = RouteRecordPhase::Prepared; }),
         std::nullopt, kFp, RevokeSkip{}},
        {"prepared, route there", with(direct_record(), [](auto& r) { r.phase = RouteRecordPhase::Prepared; }), live,
         kFp, unconfirmed},
        {"uncertain", direct_record(RouteOwnershipKind::Uncertain), live, std::nullopt, unconfirmed},
        {"fingerprint unreadable", direct_record(), live, std::nullopt,
         RevokePreserve{"current interface identity is unavailable; route preserved"}},
        {"fingerprint blank", direct_record(), live, std::string(" \t"),
         RevokePreserve{"current interface identity is unavailable; route preserved"}},
        {"fingerprint changed", direct_record(), live, kFp + " ",
         RevokePreserve{"interface identity changed or is unconfirmed; route preserved"}},
        {"metric one higher", direct_record(), bumped, kFp,
         RevokePreserve{"current route differs from the recorded postimage; route preserved"}},
        {"created and unchanged", direct_record(), live, kFp, RevokeDelete{}},
        {"updated and unchanged", updated, live, kFp, RevokeRestore{*updated.preimage}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole decision, including the reason given for preserving and the image to
        // restore, not just which kind of decision it is.
        EXPECT_EQ(decide_record_revoke(c.record, c.current, c.fingerprint), c.expected);
    }
}

// Schema 2 marks a journal that holds ownership records. A default-constructed RouteState counts
// as a legacy journal instead, which the validation test relies on.
RouteState ownership(std::vector<RouteOwnershipRecord> records) {
    RouteState s;
    s.schema_version = 2;
    s.operation_id = "6f1c2a4e-9b3d-4e7a-8c21-0d5f3b9a7e12";
    s.records = std::move(records);
    return s;
}

// Validation covers the journal as a whole as well as its records: one bad record or one repeated
// target refuses all of it.
TEST(RouteJournalValidation, RefusesWhatMayNotBeActedOn) {
    auto tun = direct_record();
    tun.target = RouteClearTarget::tun_ipv4_default(7);
    tun.postimage = image(7, "0.0.0.0", 0, "0.0.0.0");
    auto other_hop = direct_record();
    // Target and postimage change together, so the record stays valid by itself. It differs from
    // direct_record in the next hop alone, which is enough to make it a different target and not a
    // duplicate.
    other_hop.target.next_hop = other_hop.postimage.next_hop = "192.168.1.254";
    struct Case {
        std::string name;
        RouteState journal;
        std::string error;
    };
    auto with = [](RouteState s, auto change) {
        change(s);
        return s;
    };
    // Its key is still fine and only the fingerprint is missing, so the journal's error is the
    // record rule's own text, passed on unchanged.
    auto unidentified = tun;
    unidentified.interface_fingerprint = "";
    RouteState legacy;
    // An operation id may be braced, in URN form or 32 plain digits, but is not trimmed. The
    // duplicate check ignores the kind, so Created and Uncertain records for one target clash, and
    // it finds them although another record lies between.
    std::vector<Case> cases = {
        {"ownership journal", ownership({tun, direct_record()}), ""},
        {"empty operation id", with(ownership({}), [](auto& s) { s.operation_id = ""; }),
         "route ownership operation identity is invalid"},
        {"braced id", with(ownership({}), [](auto& s) { s.operation_id = "{6F1C2A4E-9B3D-4E7A-8C21-0D5F3B9A7E12}"; }), ""},
        {"URN id", with(ownership({}), [](auto& s) { s.operation_id = "urn:uuid:6f1c2a4e-9b3d-4e7a-8c21-0d5f3b9a7e12"; }), ""},
        {"plain id", with(ownership({}), [](auto& s) { s.operation_id = "6f1c2a4e9b3d4e7a8c210d5f3b9a7e12"; }), ""},
        {"id with blanks", with(ownership({}), [](auto& s) { s.operation_id = " 6f1c2a4e9b3d4e7a8c210d5f3b9a7e12"; }),
         "route ownership operation identity is invalid"},
        {"legacy targets", with(ownership({}), [](auto& s) { s.targets = {RouteClearTarget::tun_ipv4_default(1)}; }),
         "ownership journal may not contain unproven legacy targets"},
        {"bad record", ownership({unidentified}),
         "recorded interface identity is missing"},
        {"duplicate target", ownership({direct_record(), tun, direct_record(RouteOwnershipKind::Uncertain)}),
         "duplicate route ownership target; journal preserved"},
        {"same destination, other next hop", ownership({direct_record(), other_hop}), ""},
        {"address flag, empty fingerprint", with(ownership({}), [](auto& s) {
             // The flag needs both an index and a fingerprint. An empty fingerprint string is no
             // better than none, and the next case has the fingerprint but no index.
             s.tun_ipv6_address_applied = true;
             s.tun_interface_index = 7;
             s.tun_interface_fingerprint = "";
         }),
         "synthetic TUN address journal lacks interface identity"},
        {"address flag, no index", with(ownership({}), [](auto& s) {
             s.tun_ipv6_address_applied = true;
             s.tun_interface_fingerprint = kFp;
         }),
         "synthetic TUN address journal lacks interface identity"},
        {"legacy", legacy, ""},
        {"legacy with a valid record", with(legacy, [&](auto& s) { s.records = {tun}; }),
         "legacy route journal contains unsupported ownership records"},
        {"schema 1", with(legacy, [](auto& s) { s.schema_version = 1; }),
         "unsupported route ownership schema; journal preserved"},
        {"schema 3", with(ownership({}), [](auto& s) { s.schema_version = 3; }),
         "unsupported route ownership schema; journal preserved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto valid = validate_route_journal(c.journal);
        if (c.error.empty()) {
            EXPECT_TRUE(valid.ok()) << valid.error();
        } else {
            ASSERT_FALSE(valid.ok());
            EXPECT_EQ(valid.error(), c.error);
        }
    }
}

RouteState legacy_example() {
    RouteState s;
    s.tun_interface_index = 7;
    s.ipv6_default_route_applied = true;
    s.base_interface_index = 3;
    s.base_next_hop = "192.168.1.1";
    s.protected_destinations = {"9.9.9.9", "10.0.0.1"};
    s.dns_server_ips = {"10.0.0.1"};
    return s;
}

TEST(RouteClearTargetsOfAJournal, LegacyMembersGiveTargetsInTheirFixedOrder) {
    const std::vector<RouteClearTarget> expected = {
        RouteClearTarget::tun_ipv4_default(7), RouteClearTarget::tun_ipv6_default(7),
        RouteClearTarget::direct_ipv4("10.0.0.1", 3, "192.168.1.1"), RouteClearTarget::direct_ipv4("9.9.9.9", 3, "192.168.1.1")};
    EXPECT_EQ(route_clear_targets(legacy_example()), expected);

    auto padded = legacy_example();
    padded.dns_server_ips.push_back("  10.0.0.1 ");
    padded.dns_server_ips.push_back("");
    EXPECT_EQ(route_clear_targets(padded), expected);

    // Direct targets need the base next hop, so without it the two TUN defaults are left.
    auto no_hop = legacy_example();
    no_hop.base_next_hop.reset();
    EXPECT_EQ(route_clear_targets(no_hop), (std::vector{expected[0], expected[1]}));

    // Without a TUN index there is nothing to aim a TUN target at, so the IPv6 default and address
    // flags give none, even though both are set.
    auto flags_without_tun = legacy_example();
    flags_without_tun.tun_interface_index.reset();
    flags_without_tun.tun_ipv6_address_applied = true;
    EXPECT_EQ(route_clear_targets(flags_without_tun), (std::vector{expected[2], expected[3]}));

    // The IPv6 lists are merged and sorted like the IPv4 ones, but the next hop is carried over as
    // recorded, leading blank included. The IPv4 lists are still filled and yield nothing, since
    // their next hop was reset.
    auto v6 = legacy_example();
    v6.tun_interface_index.reset();
    v6.base_next_hop.reset();
    v6.base_ipv6_interface_index = 4;
    v6.base_ipv6_next_hop = " fe80::1";
    v6.protected_ipv6_destinations = {"2001:db8::2"};
    v6.dns_server_ipv6_ips = {"2001:db8::1"};
    EXPECT_EQ(route_clear_targets(v6), (std::vector{RouteClearTarget::direct_ipv6("2001:db8::1", 4, " fe80::1"),
                                                    RouteClearTarget::direct_ipv6("2001:db8::2", 4, " fe80::1")}));

    // Listed targets replace the ones derived from the other members: nothing for interface 7
    // appears. They are still sorted and deduplicated, but not validated, as the next hop "x"
    // passes through.
    auto listed = legacy_example();
    listed.targets = {RouteClearTarget::direct_ipv4("1.1.1.1", 3, "x"), RouteClearTarget::tun_ipv4_default(2),
                      RouteClearTarget::direct_ipv4("1.1.1.1", 3, "x")};
    EXPECT_EQ(route_clear_targets(listed),
              (std::vector{RouteClearTarget::tun_ipv4_default(2), RouteClearTarget::direct_ipv4("1.1.1.1", 3, "x")}));
}

// Records are given with the direct route first, yet the TUN targets come out ahead of it. The
// address target comes from the journal's flag and index, because a record may not carry one.
TEST(RouteClearTargetsOfAJournal, OwnershipJournalGivesRecordTargetsAndTheAddress) {
    auto tun = direct_record();
    tun.target = RouteClearTarget::tun_ipv6_default(7);
    auto journal = ownership({direct_record(), tun});
    EXPECT_EQ(route_clear_targets(journal), (std::vector{tun.target, direct_record().target}));
    journal.tun_ipv6_address_applied = true;
    journal.tun_interface_index = 7;
    EXPECT_EQ(route_clear_targets(journal),
              (std::vector{tun.target, RouteClearTarget::tun_ipv6_address(7), direct_record().target}));
    EXPECT_TRUE(route_clear_targets(ownership({})).empty());
}

TEST(AddressSet, TrimsDropsBlanksSortsAndDeduplicates) {
    EXPECT_EQ(collect_address_set({"8.8.8.8", " 1.1.1.1 "}, {"", "8.8.8.8", "10.0.0.1"}),
              (std::vector<std::string>{"1.1.1.1", "10.0.0.1", "8.8.8.8"}));
}

TEST(RouteStatePath, CreatesOnlyTheCurrentFolder) {
    testing::TempMachine machine;
    auto roaming = machine.roaming_app_data();
    // Checked up front, so that finding the folder later proves the call itself made it.
    ASSERT_FALSE(std::filesystem::exists(roaming / "pyrrox-desktop"));
    auto paths = route_state_path();
    ASSERT_TRUE(paths.ok()) << paths.error();
    EXPECT_EQ(paths->current, roaming / "pyrrox-desktop" / "sing-box" / "route-state.json");
    // The legacy path is only reported. Its folder must not appear as a side effect, which is
    // checked below.
    EXPECT_EQ(paths->legacy, roaming / "zarodeduv-desktop" / "xray" / "route-state.json");
    EXPECT_TRUE(std::filesystem::is_directory(roaming / "pyrrox-desktop" / "sing-box"));
    EXPECT_FALSE(std::filesystem::exists(roaming / "zarodeduv-desktop"));
    // A second call finds the folder already there and must still succeed.
    EXPECT_TRUE(route_state_path().ok());

    // A file where the folder should be: the folder cannot be made.
    std::filesystem::remove_all(roaming / "pyrrox-desktop");
    // The temporary stream closes at the end of this statement, so the file is on disk and blocks
    // the folder when the path is asked for.
    std::ofstream(roaming / "pyrrox-desktop") << "x";
    EXPECT_FALSE(route_state_path().ok());
}

}  // namespace
}  // namespace pyrrox::system_route
