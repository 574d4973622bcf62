// The report summaries of earlier builds' journal and archive, in each of
// their forms, from journals and archives on a temporary machine.
#include "services/network/system_route_legacy/legacy_observations.h"

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "platform/files.h"
#include "services/network/system_route/preservation_archive.h"
#include "services/network/system_route/route_journal_rules.h"
#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::system_route_legacy {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Checks the JSON summaries that describe an earlier build's route journal and its archive of
// preserved routes. Tests write journals to the legacy path, the current path or both, commit or
// overwrite the archive, and then mostly compare the whole summary, so an added or lost key fails
// them. Fixture texts are read from the source tree, and a fixture that can't be read throws,
// which keeps a test from going on with empty text.
std::string fixture(const std::string& name) {
    auto text = platform::read_file((testing::source_dir() / "tests/services/network/system_route/fixtures") / name);
    if (!text) throw std::runtime_error(text.error());
    return *text;
}

class LegacyObservations : public ::testing::Test {
protected:
    // Runs after the temporary machine member has been constructed, so the paths are resolved with
    // that machine in place.
    void SetUp() override { paths = *system_route::route_state_path(); }
    // Creates the parent directories first, as a new machine may lack them, and replaces a file
    // that is already there. A failed assertion leaves only this helper; the calling test carries
    // on.
    void put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(write_file_atomically(path, text).ok());
    }

    testing::TempMachine machine;
    system_route::RouteStatePaths paths;
};

// With no journal the summary has 15 keys. The two baseIpv6 keys are left out altogether, whereas
// a valid journal lists them even when they are null. Here checked is true because the search
// itself worked, and present is false because it found nothing.
TEST_F(LegacyObservations, NoJournalIsCheckedAndAbsentWithoutIpv6BaseKeys) {
    const Value expected = {
        {"checked", true},          {"present", false},          {"phase", nullptr},
        {"targetCount", 0},         {"protectedDestinationCount", 0}, {"dnsServerIpCount", 0},
        {"protectedIpv6DestinationCount", 0}, {"dnsServerIpv6IpCount", 0}, {"tunInterfaceIndex", nullptr},
        {"tunInterfaceName", nullptr}, {"baseInterfaceIndex", nullptr}, {"baseNextHop", nullptr},
        {"ipv6DefaultRouteApplied", false}, {"tunIpv6AddressApplied", false}, {"planFingerprintPresent", false},
    };
    EXPECT_EQ(observe_legacy_route_plan(), expected);
}

// The journal sits only at the legacy path at first, which shows that this location is enough by
// itself.
TEST_F(LegacyObservations, AValidLegacyJournalIsSummarised) {
    put(paths.legacy, fixture("legacy-journal.json"));
    const Value expected = {
        {"checked", true},
        {"present", true},
        {"phase", "applied"},
        {"targetCount", 1},
        {"protectedDestinationCount", 2},
        {"dnsServerIpCount", 1},
        {"protectedIpv6DestinationCount", 0},
        {"dnsServerIpv6IpCount", 0},
        {"tunInterfaceIndex", 7},
        {"tunInterfaceName", "Pyrrox TUN"},
        {"baseInterfaceIndex", 3},
        {"baseNextHop", "192.168.1.1"},
        {"baseIpv6InterfaceIndex", nullptr},
        {"baseIpv6NextHop", nullptr},
        {"ipv6DefaultRouteApplied", true},
        {"tunIpv6AddressApplied", false},
        {"planFingerprintPresent", true},
    };
    EXPECT_EQ(observe_legacy_route_plan(), expected);
    // An equal journal at the current location changes nothing.
    put(paths.current, fixture("legacy-journal.json"));
    // Identical content in both places counts as one journal: present stays true and the counts
    // are not doubled.
    EXPECT_EQ(observe_legacy_route_plan(), expected);
}

// When the journals can't be reduced to one valid plan, the summary carries the problem in place
// of the plan's fields. Here present stays true, so a damaged journal can't be mistaken for none.
TEST_F(LegacyObservations, CollectionProblemsAreTheSummary) {
    put(paths.legacy, fixture("legacy-journal.json"));
    // An object that is never closed, so parsing fails although the file exists and can be read.
    put(paths.current, "{");
    Value broken = observe_legacy_route_plan();
    EXPECT_EQ(broken["checked"], false);
    EXPECT_EQ(broken["present"], true);
    // Only the start is compared, because the parser's own detail follows the path and the colon.
    EXPECT_TRUE(broken["collectionError"].get<std::string>().starts_with("parse route journal " +
                                                                          paths.current.string() + ": "))
        << broken.dump();
    EXPECT_FALSE(broken.contains("targetCount"));  // the valid legacy journal is not summarised

    std::string other = fixture("legacy-journal.json");
    // The timestamp is 25 characters long and only its day changes, from 17 to 18, so the text
    // remains a well-formed journal that differs in one value. If the fixture lost this timestamp,
    // find would return npos and replace would throw.
    other.replace(other.find("2026-12-17T01:30:00+00:00"), 25, "2026-12-18T01:30:00+00:00");
    // Overwrites the broken journal, so the conflict below is between two readable journals.
    put(paths.current, other);
    EXPECT_EQ(observe_legacy_route_plan(),
              (Value{{"checked", false},
                     {"present", true},
                     {"collectionError", "multiple different route journals; all configuration preserved"}}));
}

// Follows the archive through three states: none yet, two committed records, and content that is
// not an archive.
TEST_F(LegacyObservations, PreservedRoutesAreReportedWithoutTheirAddresses) {
    // A missing archive is a valid, empty one: checked is true, the count is 0 and entries is an
    // empty array rather than null.
    Value empty = observe_legacy_route_preservations();
    EXPECT_EQ(empty["checked"], true);
    EXPECT_EQ(empty["recordCount"], 0);
    EXPECT_EQ(empty["entries"], Value::array());

    system_route::LegacyRoutePreservation v4;
    v4.target = system_route::RouteClearTarget::direct_ipv4("203.0.113.7", 12, "192.168.1.1");
    v4.observed_row.interface_index = 12;
    v4.observed_row.destination = "203.0.113.7";
    v4.observed_row.prefix_length = 32;
    v4.observed_row.next_hop = "192.168.1.1";
    v4.observed_row.metric = 1;
    v4.observed_row.protocol = 3;
    v4.observed_row.valid_lifetime = v4.observed_row.preferred_lifetime = 0xFFFFFFFF;
    v4.observed_at = "2026-12-17T01:30:00+00:00";
    // The copy keeps interface 12, the metric, the protocol, the lifetimes and the observation
    // time. Only the target, destination, next hop and prefix length are replaced, which is why
    // the two expected entries differ just in family and length.
    auto v6 = v4;
    v6.target = system_route::RouteClearTarget::direct_ipv6("2001:db8::53", 12, "fe80::1");
    v6.observed_row.destination = "2001:db8::53";
    v6.observed_row.next_hop = "fe80::1";
    // The full length of an IPv6 address, as 32 is for IPv4, so both records describe routes to a
    // single host.
    v6.observed_row.prefix_length = 128;
    ASSERT_TRUE(system_route::commit_legacy_preservations({v4, v6}).ok());

    // Builds the expected form of one record. It holds no destination and no gateway, and since
    // the comparison is on equality, a summary that exposed either would fail.
    auto entry = [](const char* family, int length) {
        return Value{{"interfaceIndex", 12},
                     {"family", family},
                     {"prefixLength", length},
                     {"lastObservedAt", "2026-12-17T01:30:00+00:00"},
                     {"physicalInterfaceConfirmedAtObservation", true},
                     {"gatewayOwnership", "unconfirmed"},
                     {"reason", "legacy-plan-has-no-creation-or-preimage-evidence"},
                     {"routeAction", "preserved-not-deleted"}};
    };
    // The entries are expected in the order of the commit, IPv4 before IPv6.
    const Value expected = {{"checked", true},
                            {"historical", true},
                            {"usedForRecoveryGate", false},
                            {"configurationModified", false},
                            {"ownership", "unconfirmed"},
                            {"classification", "legacy-physical-host-route-preserved"},
                            {"recordCount", 2},
                            {"entries", {entry("ipv4", 32), entry("ipv6", 128)}}};
    EXPECT_EQ(observe_legacy_route_preservations(), expected);

    // The section wraps the same summary under its own key and has a checked flag of its own
    // beside it.
    Value section = build_legacy_preservation_section();
    EXPECT_EQ(section["legacyPreservation"], expected);
    EXPECT_EQ(section["checked"], true);

    // Valid JSON of the wrong shape. It replaces the two committed records, so the failure comes
    // from the content and not from a missing file.
    put(*system_route::legacy_preservation_archive_path(), "[]");
    Value unreadable = observe_legacy_route_preservations();
    EXPECT_EQ(unreadable["checked"], false);
    // Even an unreadable archive is reported as having no part in the recovery gate.
    EXPECT_EQ(unreadable["usedForRecoveryGate"], false);
    EXPECT_TRUE(unreadable["collectionError"].get<std::string>().starts_with("legacy preservation archive is invalid: "))
        << unreadable.dump();
}

}  // namespace
}  // namespace pyrrox::system_route_legacy
