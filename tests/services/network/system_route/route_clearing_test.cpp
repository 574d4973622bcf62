// Clearing what route journals say over a simulated machine: where journals are
// found, what is removed, archived or kept, the journal written back, and the
// orphan scan at the end.
#include "services/network/system_route/route_clearing.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/atomic_file.h"
#include "foundation/timestamp.h"
#include "platform/files.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/preservation_archive.h"
#include "services/network/system_route/record_revoke.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route/route_table_cache.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "services/network/system_route/route_test_support.h"
#include "support/fake_time.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

using test::no_kernel;
using test::own_tun;

namespace fs = std::filesystem;

// Every test runs the real clearing over a temporary machine with a simulated network and a fake
// clock. A test adds routes, writes journals, calls clear(), then looks at the result, the route
// table and the files.
class RouteClearing : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache opens before a test touches routes and closes in TearDown, so the set-up, the
        // lookups of the test and the clearing all run between the two calls.
        begin_route_table_cache();
        paths = *route_state_path();
    }
    void TearDown() override { end_route_table_cache(); }

    // The journal is written as given: the writer does not apply the validation that the clearing
    // does, so a test can plant a journal that will be refused.
    void write_journal(const fs::path& path, const RouteState& journal) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(serialize_route_state(path, journal).ok());
    }
    RouteState read_journal(const fs::path& path) {
        auto text = platform::read_file(path);
        // ASSERT needs a function that returns void. This one returns a journal, so it throws, and
        // the test framework reports the exception as a failure.
        if (!text) throw std::runtime_error(text.error());
        auto journal = read_route_state(*text);
        if (!journal) throw std::runtime_error(journal.error());
        return *journal;
    }

    // Takes the image from the row now in the table, so a record built with it matches the live
    // route until a test changes one of the two. The row must exist already: the lookup is
    // dereferenced unchecked.
    RouteRowImage live_image(std::uint32_t index, const std::string& destination, std::uint8_t length,
                             const std::string& hop) {
        RouteRowImage key;
        key.interface_index = index;
        key.destination = destination;
        key.prefix_length = length;
        key.next_hop = hop;
        return *route_row_image(*find_current_route_row(key).value());
    }

    // A legacy journal naming `targets`, as an earlier build wrote it.
    static RouteState legacy_journal(std::vector<RouteClearTarget> targets) {
        RouteState journal;
        // A journal of this schema lists bare targets. It has no ownership records, thus no image
        // to compare a live row with, and the clearing must judge by the shape and place of the
        // route.
        journal.schema_version = kLegacySchema;
        journal.targets = std::move(targets);
        journal.protected_destinations = {"203.0.113.7"};
        journal.applied_at = "2026-12-01T10:00:00+00:00";
        return journal;
    }

    // With the default query no kernel is running, so the orphan scan may remove what it finds on
    // an own TUN adapter. Tests that need such routes to stay pass running_on instead.
    Result<RouteClearResult> clear(const RunningKernelTunQuery& kernel = no_kernel()) {
        return clear_tun_routes(kernel, time);
    }
    // A kernel that runs on the adapter: the orphan scan leaves its routes alone.
    static RunningKernelTunQuery running_on(std::uint32_t) {
        // The index is not used: the kernel is tied to its adapter by the name alone, so the
        // test's adapter must be called "Pyrrox TUN" as well.
        return [] { return Result<RunningKernelTun>(RunningKernelTun{true, "Pyrrox TUN"}); };
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    RouteStatePaths paths;
};

TEST_F(RouteClearing, NoJournalStillScansForOrphans) {
    auto tun = own_tun("Pyrrox TUN", 30);
    testing::add_route(testing::route_entry(tun, "0.0.0.0", 0, "0.0.0.0", 0, 3));
    auto result = clear();
    ASSERT_TRUE(result.ok()) << result.error();
    // The count includes what the orphan scan took, so it can be above zero with no journal at
    // all.
    EXPECT_EQ(result->removed, 1u);
    EXPECT_EQ(result->already_absent, 0u);
    EXPECT_TRUE(result->remaining.empty());
    EXPECT_TRUE(result->failures.empty());
    // The duration is measured on the fake clock, which stands still unless a test advances it.
    EXPECT_EQ(result->duration_ms, 0u);
    EXPECT_FALSE(fs::exists(paths.current));
    EXPECT_FALSE(fs::exists(paths.legacy));
}

// An earlier build's journal at the former location, and the kernel's on-link
// default routes that no journal names: all of it goes.
TEST_F(RouteClearing, AnEarlierBuildsLeftoversAreGoneAfterOneRun) {
    auto tun = own_tun("Pyrrox TUN", 30);
    testing::add_route(testing::route_entry(tun, "0.0.0.0", 1, "0.0.0.0", 0, 3));
    testing::add_route(testing::route_entry(tun, "128.0.0.0", 1, "0.0.0.0", 0, 3));
    testing::add_route(testing::route_entry(tun, "::", 0, "::", 0, 3));
    write_journal(paths.legacy, legacy_journal({RouteClearTarget::tun_ipv4_default(tun),
                                                RouteClearTarget::direct_ipv4("198.51.100.9", 12, "192.168.1.1")}));
    auto result = clear();
    ASSERT_TRUE(result.ok()) << result.error();
    // A target whose row is missing counts as settled, not as a failure, and so does not hold the
    // journal back from being removed.
    EXPECT_EQ(result->already_absent, 2u);  // neither row is there
    EXPECT_EQ(result->removed, 3u);         // the orphan scan
    EXPECT_TRUE(result->failures.empty());
    EXPECT_FALSE(fs::exists(paths.current));
    EXPECT_FALSE(fs::exists(paths.legacy));
    EXPECT_FALSE(test::route_present(tun, "0.0.0.0", 1, "0.0.0.0"));
    EXPECT_FALSE(test::route_present(tun, "::", 0, "::"));
}

TEST_F(RouteClearing, TwoLocationsAreOneJournalOnlyWhenEqual) {
    const auto journal = legacy_journal({RouteClearTarget::direct_ipv4("198.51.100.9", 12, "192.168.1.1")});
    write_journal(paths.current, journal);
    write_journal(paths.legacy, journal);
    auto same = clear();
    ASSERT_TRUE(same.ok()) << same.error();
    // One and not two: the equal copies are cleared as a single journal, and both files are gone
    // afterwards.
    EXPECT_EQ(same->already_absent, 1u);
    EXPECT_FALSE(fs::exists(paths.legacy));

    // Different: either could be planted; the current one is cleared, the
    // former line's set aside whole.
    write_journal(paths.current, journal);
    auto other = journal;
    // The time alone differs and the targets are the same. That is enough to make two journals, as
    // whole journals are compared.
    other.applied_at = "2026-12-02T10:00:00+00:00";
    write_journal(paths.legacy, other);
    auto different = clear();
    ASSERT_TRUE(different.ok()) << different.error();
    // The target of the current journal was worked through as usual; the one set aside adds
    // nothing to this count.
    EXPECT_EQ(different->already_absent, 1u);
    EXPECT_EQ(different->set_aside,
              (std::vector<RouteClearFailure>{{paths.legacy.string(),
                                               "multiple different route journals; all configuration preserved; set "
                                               "aside as route-state.json.damaged"}}));
    EXPECT_FALSE(fs::exists(paths.current));
    EXPECT_FALSE(fs::exists(paths.legacy));
    // The file was moved and not rewritten in part: read from its new name it still equals the
    // journal that was planted.
    EXPECT_EQ(read_journal(paths.legacy.string() + ".damaged"), other);
}

// A journal file no reader can use would refuse every later run: it is set
// aside beside itself (a link moved itself, never its target), the result
// names it with its reason, and the other journal is cleared as usual.
TEST_F(RouteClearing, AJournalNoReaderCanUseIsSetAsideAndTheOtherIsCleared) {
    const auto journal = legacy_journal({RouteClearTarget::direct_ipv4("198.51.100.9", 12, "192.168.1.1")});
    // The link case needs a target outside both journal locations, so that the test can tell a
    // moved link from a moved target.
    const fs::path target = paths.current.parent_path() / "elsewhere.json";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* reason_starts;
    };
    const std::vector<Case> cases = {
        {"not JSON", [](const fs::path& at) { ASSERT_TRUE(write_file_atomically(at, "{\"schema_version\": 0,").ok()); },
         "parse route journal "},
        {"refused by the validation",
         [&](const fs::path& at) {
             auto other = journal;
             // The plain reader accepts schema 1. The refusal comes from the validation after it,
             // and is still reported under the "parse" prefix.
             other.schema_version = 1;
             write_journal(at, other);
         },
         "parse route journal "},
        {"oversized",
         [](const fs::path& at) { ASSERT_TRUE(write_file_atomically(at, std::string(kRouteJournalMaxBytes + 1, ' ')).ok()); },
         "read route journal "},
        {"a link",
         [&](const fs::path& at) {
             // The target holds a good journal, so the refusal can rest only on the path being a
             // link, not on the content behind it.
             write_journal(target, journal);
             fs::create_directories(at.parent_path());
             fs::create_symlink(target, at);
         },
         "read route journal "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful run removes the current journal, so every case writes it anew before
        // planting the bad one beside it.
        write_journal(paths.current, journal);
        c.plant(paths.legacy);
        auto result = clear();
        ASSERT_TRUE(result.ok()) << result.error();
        // The bad file must not keep the good journal from being cleared: its one target is still
        // worked through.
        EXPECT_EQ(result->already_absent, 1u);
        ASSERT_EQ(result->set_aside.size(), 1u);
        EXPECT_EQ(result->set_aside[0].target, paths.legacy.string());
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the error begins with the reason and the path.
        EXPECT_EQ(result->set_aside[0].error.rfind(std::string(c.reason_starts) + paths.legacy.string() + ": ", 0), 0u)
            << result->set_aside[0].error;
        EXPECT_TRUE(result->set_aside[0].error.ends_with("; set aside as route-state.json.damaged"))
            << result->set_aside[0].error;
        EXPECT_FALSE(fs::exists(paths.current));
        // symlink_status looks at the link itself. A plain exists would follow it and answer for
        // the target instead.
        EXPECT_FALSE(fs::exists(fs::symlink_status(paths.legacy)));
        const fs::path aside = paths.legacy.string() + ".damaged";
        EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
        if (fs::is_symlink(aside)) {
            EXPECT_EQ(read_journal(target), journal);  // the target untouched
        }
        // Frees the name for the next case, which expects the same one. For the link this removes
        // the link, and the target goes in the next line.
        fs::remove(aside);
        fs::remove(target);
    }
}

TEST_F(RouteClearing, AFailingRecordIsAllTheRewrittenJournalHolds) {
    auto tun = own_tun("Pyrrox TUN", 30);
    // The routes come before the records, as record_for reads each live row to fill in its
    // postimage.
    testing::add_route(testing::route_entry(tun, "203.0.113.7", 32, "172.19.0.1", 5));
    testing::add_route(testing::route_entry(tun, "203.0.113.8", 32, "172.19.0.1", 5));
    auto record_for = [&](const std::string& destination) {
        RouteOwnershipRecord r;
        r.target = RouteClearTarget::direct_ipv4(destination, tun, "172.19.0.1");
        r.interface_fingerprint = *interface_guid_fingerprint(tun);
        // Created and applied, with the live row as its postimage: this is the state in which the
        // clearing finds its own route unchanged and may delete it.
        r.postimage = live_image(tun, destination, 32, "172.19.0.1");
        r.kind = RouteOwnershipKind::Created;
        r.phase = RouteRecordPhase::Applied;
        return r;
    };
    RouteState journal;
    journal.schema_version = kOwnershipSchema;
    journal.operation_id = "6f1c2a4e-9b3d-4e7a-8c21-0d5f3b9a7e12";
    journal.records = {record_for("203.0.113.7"), record_for("203.0.113.8")};
    // The live row was added with metric 5. With 99 recorded the row no longer looks like the one
    // that was made, so it must be preserved.
    journal.records[1].postimage.metric = 99;  // the live row differs from what was recorded
    journal.tun_interface_name = "Pyrrox TUN";
    journal.base_interface_index = 12;
    journal.base_next_hop = "192.168.1.1";
    journal.plan_fingerprint = "plan-v2:abc";
    journal.applied_at = "2026-12-01T10:00:00+00:00";
    write_journal(paths.current, journal);

    // With the kernel on this adapter the orphan scan leaves its routes alone. The one removal
    // counted is then the journal's, and the second route stays because of its record.
    auto result = clear(running_on(tun));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->removed, 1u);
    // A record that fails is named twice: in remaining by its target alone, in failures together
    // with the reason.
    EXPECT_EQ(result->remaining, std::vector<std::string>{"direct-ipv4:203.0.113.8@if30-via-172.19.0.1"});
    EXPECT_EQ(result->failures,
              (std::vector<RouteClearFailure>{{"direct-ipv4:203.0.113.8@if30-via-172.19.0.1",
                                               "current route differs from the recorded postimage; route preserved"}}));
    // The operation id, the plan, the base route and the time must come through the rewrite
    // unchanged. Of the two records the settled one is gone, so a later run tries just the other.
    auto expected = journal;
    expected.records = {journal.records[1]};
    EXPECT_EQ(read_journal(paths.current), expected);
    EXPECT_FALSE(test::route_present(tun, "203.0.113.7", 32, "172.19.0.1"));
    EXPECT_TRUE(test::route_present(tun, "203.0.113.8", 32, "172.19.0.1"));
}

// Records of routes that are not the system's (another adapter's, the
// stack's, the synthetic address named on Ethernet) are left in place, named
// in the result and dropped from the journal: nothing is left to refuse again.
TEST_F(RouteClearing, RecordsForWhatIsNotTheSystemsLeaveTheJournalAndTheRoutesStay) {
    testing::add_route(testing::route_entry(12, "10.77.0.5", 32, "192.168.1.1", 5));
    testing::add_unicast_address(12, "fd7a:7079:7272::1", 64);
    auto record_for = [&](RouteClearTarget target, std::uint8_t length) {
        RouteOwnershipRecord r;
        r.interface_fingerprint = *interface_guid_fingerprint(12);
        // The target is read here and moved from in the next line. In the other order the lookup
        // would get emptied strings and find no row.
        r.postimage = live_image(12, target.destination, length, target.next_hop);
        r.target = std::move(target);
        r.kind = RouteOwnershipKind::Created;
        r.phase = RouteRecordPhase::Applied;
        return r;
    };
    RouteState journal;
    journal.schema_version = kOwnershipSchema;
    journal.operation_id = "6f1c2a4e-9b3d-4e7a-8c21-0d5f3b9a7e12";
    journal.records = {record_for(RouteClearTarget::direct_ipv4("10.77.0.5", 12, "192.168.1.1"), 32),
                       record_for(RouteClearTarget::direct_ipv4("192.168.1.23", 12, "0.0.0.0"), 32)};
    // The journal calls Ethernet its TUN, with a fingerprint that matches. The matching
    // fingerprint must not be enough: the clearing has to see for itself that this is no own TUN
    // adapter.
    journal.tun_interface_index = 12;
    journal.tun_interface_fingerprint = *interface_guid_fingerprint(12);
    journal.tun_ipv6_address_applied = true;
    journal.applied_at = "2026-12-01T10:00:00+00:00";
    write_journal(paths.current, journal);
    // Taken after the set-up and before the clearing, so that the comparison at the end covers
    // every route and address and not just the ones named here.
    const auto before = platform::sim::read_network().value();

    auto result = clear();
    ASSERT_TRUE(result.ok()) << result.error();
    // Set aside is not failed: both lists stay empty, which is why the journal file can go
    // although nothing was deleted.
    EXPECT_TRUE(result->failures.empty());
    EXPECT_TRUE(result->remaining.empty());
    EXPECT_EQ(result->removed, 0u);
    // Three different reasons, in order: a route on a foreign adapter, a route the stack keeps for
    // itself, and then the address, which comes after the records.
    EXPECT_EQ(result->set_aside,
              (std::vector<RouteClearFailure>{
                  {"direct-ipv4:10.77.0.5@if12-via-192.168.1.1", kRouteNotOnOwnTun},
                  {"direct-ipv4:192.168.1.23@if12-via-0.0.0.0", kRouteOfTheStack},
                  {"tun-ipv6-address@if12",
                   "synthetic IPv6 address is not on an own TUN adapter; left in place and set aside from the journal"}}));
    EXPECT_FALSE(fs::exists(paths.current));
    EXPECT_EQ(platform::sim::read_network().value()["routes"], before["routes"]);
    EXPECT_EQ(platform::sim::read_network().value()["unicast"], before["unicast"]);
}

TEST_F(RouteClearing, LegacyDirectRoutesAreArchivedOnlyOnAPhysicalInterface) {
    // Another program's tunnel at index 40: not physical and not the system's own either, so its
    // route may be neither archived as legacy nor deleted.
    auto vpn = testing::add_adapter(testing::tun_adapter("Other VPN", 40));
    testing::add_route(testing::route_entry(12, "203.0.113.7", 32, "192.168.1.1", 1));
    testing::add_route(testing::route_entry(vpn, "203.0.113.9", 32, "10.8.0.1", 1));
    const auto physical = RouteClearTarget::direct_ipv4("203.0.113.7", 12, "192.168.1.1");
    const auto virtual_one = RouteClearTarget::direct_ipv4("203.0.113.9", vpn, "10.8.0.1");
    auto journal = legacy_journal({physical, virtual_one});
    journal.protected_destinations = {"203.0.113.7", "203.0.113.9"};
    // The journal itself names the VPN as its base interface. The claim must not count, since the
    // result asks for a physical interface that is there now.
    journal.base_interface_index = vpn;
    journal.base_next_hop = "10.8.0.1";
    write_journal(paths.current, journal);
    // Moves the clock off its start, so the time in the archive entry has to be that of the run.
    // Nothing advances it afterwards, which lets wall_now() be compared below.
    time.advance(std::chrono::milliseconds(1500));

    auto result = clear();
    ASSERT_TRUE(result.ok()) << result.error();
    // Only the route on Ethernet counts as preserved. The other is listed in set_aside with its
    // reason and never reaches the archive.
    EXPECT_EQ(result->preserved_legacy_routes, 1u);
    EXPECT_TRUE(result->failures.empty());
    EXPECT_EQ(result->set_aside,
              (std::vector<RouteClearFailure>{{"direct-ipv4:203.0.113.9@if40-via-10.8.0.1",
                                               "legacy route is not confirmed on a current physical interface; left "
                                               "in place and set aside from the journal"}}));
    // Neither route is deleted.
    EXPECT_TRUE(test::route_present(12, "203.0.113.7", 32, "192.168.1.1"));
    EXPECT_TRUE(test::route_present(vpn, "203.0.113.9", 32, "10.8.0.1"));

    auto archive = read_preservation_archive(*legacy_preservation_archive_path());
    ASSERT_TRUE(archive.ok()) << archive.error();
    ASSERT_EQ(archive->entries.size(), 1u);
    EXPECT_EQ(archive->entries[0].target, physical);
    // The live row can still be read after the run because an archived route stays in the table.
    EXPECT_EQ(archive->entries[0].observed_row, live_image(12, "203.0.113.7", 32, "192.168.1.1"));
    EXPECT_EQ(archive->entries[0].observed_at, timestamp::format_rfc3339_utc(time.wall_now()));

    // One target archived and one set aside leave nothing open, so the journal goes although both
    // routes remain.
    EXPECT_FALSE(fs::exists(paths.current));
}

TEST_F(RouteClearing, ALegacyTunDefaultIsTakenOnlyInTheShapeItWasMade) {
    auto tun = own_tun("Pyrrox TUN", 30);
    testing::add_route(testing::route_entry(tun, "0.0.0.0", 0, "0.0.0.0", 3, 1));  // not network management
    testing::add_route(testing::route_entry(tun, "::", 0, "fe80::9", 3, 3));      // through a gateway
    testing::add_route(testing::route_entry(12, "0.0.0.0", 0, "0.0.0.0", 3, 3));   // the right shape, on Ethernet
    // One target for each outcome: the row on the TUN has the wrong protocol and fails, the IPv6
    // default has no on-link row and counts as absent, and the row on Ethernet is set aside.
    write_journal(paths.current, legacy_journal({RouteClearTarget::tun_ipv4_default(tun),
                                                 RouteClearTarget::tun_ipv6_default(tun),
                                                 RouteClearTarget::tun_ipv4_default(12)}));
    // Without a running kernel the orphan scan would also look at this adapter, and the test could
    // not tell whose decision left the rows standing.
    auto result = clear(running_on(tun));
    ASSERT_TRUE(result.ok()) << result.error();
    // This is the IPv6 default. The row through fe80::9 has another next hop than the on-link one
    // the target means, so it is not taken for it.
    EXPECT_EQ(result->already_absent, 1u);
    EXPECT_EQ(result->removed, 0u);
    EXPECT_EQ(result->failures, (std::vector<RouteClearFailure>{
                                    {"tun-ipv4-default@if30", "legacy TUN default row has no known managed shape; preserved"}}));
    EXPECT_EQ(result->set_aside, (std::vector<RouteClearFailure>{{"tun-ipv4-default@if12", kRouteNotOnOwnTun}}));
    EXPECT_TRUE(test::route_present(tun, "0.0.0.0", 0, "0.0.0.0"));
    EXPECT_TRUE(test::route_present(tun, "::", 0, "fe80::9"));
    EXPECT_TRUE(test::route_present(12, "0.0.0.0", 0, "0.0.0.0"));
    // Absent and set-aside targets leave the journal; the failed one stays for the next run.
    EXPECT_EQ(read_journal(paths.current).targets, std::vector<RouteClearTarget>{RouteClearTarget::tun_ipv4_default(tun)});
}

}  // namespace
}  // namespace pyrrox::system_route
