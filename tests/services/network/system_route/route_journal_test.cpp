// The journal file: the exact text written, read back equal, and the reader's
// refusals with what each names.
#include "services/network/system_route/route_journal.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::system_route {
namespace {

// Binary mode keeps line ends as they are on disk, so the comparison with the fixtures is byte for
// byte. A file that does not open reads as an empty string.
std::string read_file(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fills the numbers a test varies and fixed ones for the rest. The flags and the origin keep the
// defaults of the type, and callers set them where they matter.
RouteRowImage image(std::uint32_t index, std::string destination, std::uint8_t prefix, std::string next_hop,
                    std::uint32_t metric) {
    RouteRowImage i;
    i.interface_index = index;
    i.destination = std::move(destination);
    i.prefix_length = prefix;
    i.next_hop = std::move(next_hop);
    i.metric = metric;
    i.protocol = 3;
    i.valid_lifetime = 0xFFFFFFFF;
    i.preferred_lifetime = 0xFFFFFFFF;
    return i;
}

// Built to use as much of the format as one journal can: a record with a preimage beside one
// without, both record phases, a signed field below zero and a name that needs escaping.
RouteState ownership_journal() {
    RouteState s;
    s.schema_version = 2;
    s.operation_id = "6f1c2a4e-9b3d-4e7a-8c21-0d5f3b9a7e12";
    const std::string tun_fp = "sha256:3b2f6a0c9d8e7f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192";
    RouteOwnershipRecord updated;
    updated.target = RouteClearTarget::tun_ipv4_default(14);
    updated.interface_fingerprint = tun_fp;
    // The two images differ in metric, 25 before and 0 after, so a writer or reader that swapped
    // them would be caught by the comparison.
    updated.preimage = image(14, "0.0.0.0", 0, "0.0.0.0", 25);
    updated.postimage = image(14, "0.0.0.0", 0, "0.0.0.0", 0);
    updated.postimage.loopback = true;
    updated.postimage.immortal = true;
    // The origin is a signed number, so the text must carry -1 and not its unsigned form.
    updated.postimage.origin = -1;
    updated.kind = RouteOwnershipKind::UpdatedWithPreimage;
    updated.phase = RouteRecordPhase::Applied;
    RouteOwnershipRecord created;
    created.target = RouteClearTarget::direct_ipv4("203.0.113.7", 7, "192.168.1.1");
    created.interface_fingerprint = "sha256:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    created.postimage = image(7, "203.0.113.7", 32, "192.168.1.1", 5);
    created.kind = RouteOwnershipKind::Created;
    created.phase = RouteRecordPhase::Prepared;
    s.records = {updated, created};
    s.tun_interface_fingerprint = tun_fp;
    s.phase = RouteJournalPhase::Pending;
    s.tun_interface_index = 14;
    // The quotes and the tab have to be escaped in JSON, while the two bytes C3 A9 are one UTF-8
    // character. All must read back as the same bytes.
    s.tun_interface_name = "Pyrrox TUN-013000-4242 \"\xC3\xA9\"\t";
    s.tun_ipv6_address_applied = true;
    s.applied_at = "2026-12-17T01:30:00.123+00:00";
    return s;
}

// The older shape: bare targets and no records, with schema version and operation id left at their
// defaults. The fixture fixes how those defaults are written.
RouteState legacy_journal() {
    RouteState s;
    s.targets = {RouteClearTarget::direct_ipv6("2001:db8::53", 7, "fe80::1")};
    // Not in sorted order on purpose of the comparison: the file must keep the list as it was
    // given, or the journal read back would not be equal.
    s.protected_destinations = {"9.9.9.9", "10.0.0.1"};
    s.dns_server_ips = {"10.0.0.1"};
    s.tun_interface_index = 7;
    s.tun_interface_name = "Pyrrox TUN";
    s.base_interface_index = 3;
    s.base_next_hop = "192.168.1.1";
    s.ipv6_default_route_applied = true;
    s.plan_fingerprint = "plan-v1:abc";
    s.applied_at = "2026-12-17T01:30:00+00:00";
    return s;
}

TEST(RouteJournalFile, WritesTheExactTextAndReadsItBackEqual) {
    testing::TempDir dir;
    // Both rounds use the same path, so the second write also has to replace a journal that is
    // already there.
    for (const auto& [journal, fixture] : {std::pair{ownership_journal(), "ownership-journal.json"},
                                           std::pair{legacy_journal(), "legacy-journal.json"}}) {
        SCOPED_TRACE(fixture);
        auto path = dir.path() / "route-state.json";
        ASSERT_TRUE(serialize_route_state(path, journal).ok());
        std::string written = read_file(path);
        // Equal text is a stricter check than equal journals: key order, indentation and the
        // spelling of nulls are fixed by the fixture too.
        EXPECT_EQ(written, read_file((testing::source_dir() / "tests/services/network/system_route/fixtures") / fixture));
        auto back = read_route_state(written);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(*back, journal);
    }
}

TEST(RouteJournalFile, WriterFailureComesBack) {
    testing::TempDir dir;
    // A folder in the journal's place cannot be replaced; it stays as it was.
    auto path = dir.path() / "route-state.json";
    // The folder is not empty, so it cannot be swapped for a file by way of removing an empty
    // directory.
    std::filesystem::create_directories(path / "inside");
    EXPECT_FALSE(serialize_route_state(path, legacy_journal()).ok());
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

TEST(RouteJournalFile, AnEarlierBuildsFileReadsAsALegacyJournal) {
    auto state = read_route_state(R"({"protected_destinations": ["1.1.1.1"], "dns_server_ips": [],
        "tun_interface_index": 9, "tun_interface_name": "Pyrrox TUN", "base_interface_index": null,
        "base_next_hop": null, "applied_at": "yesterday", "somethingElse": {"deep": [1, 2]}})");
    ASSERT_TRUE(state.ok()) << state.error();
    // A file without a schema version reads as version 0, and one without a phase reads as
    // applied. The time is kept as plain text, so "yesterday" passes this reader.
    EXPECT_EQ(state->schema_version, 0u);
    EXPECT_EQ(state->operation_id, "");
    EXPECT_TRUE(state->records.empty());
    EXPECT_TRUE(state->targets.empty());
    EXPECT_EQ(state->phase, RouteJournalPhase::Applied);
    EXPECT_EQ(state->tun_interface_index, 9u);
    EXPECT_FALSE(state->base_interface_index.has_value());
    // Unknown members are accepted but not stored, so they are gone once the journal is written
    // again.
    EXPECT_EQ(route_state_text(*state).find("somethingElse"), std::string::npos);
}

// The first `count` of the 20 members in table order and one value more.
std::string array_form(std::size_t count) {
    // Twenty-one values: the twenty members and a spare 1 for the array that is too long. The
    // count passed in must not be above 21, as the loop does not check it.
    const char* values[] = {"0", "\"\"", "[]", "null", "\"applied\"", "[]", "[\"1.1.1.1\"]", "[]", "[]", "[]",
                            "3", "\"Pyrrox TUN\"", "null", "null", "null", "null", "false", "false", "null",
                            "\"t\"", "1"};
    std::string out = "[";
    // The comma goes in front of each value but the first, so no count leaves a trailing comma,
    // which would be refused for a reason of its own.
    for (std::size_t i = 0; i < count; ++i) out += std::string(i ? "," : "") + values[i];
    return out + "]";
}

TEST(RouteJournalFile, ReaderAcceptsAndRefuses) {
    // The three members that have no default, without braces, so that a case can put more members
    // or text behind them. Any refusal then comes from what the case added.
    const std::string legacy_core = R"("protected_destinations": [], "dns_server_ips": [], "applied_at": "t")";
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: accepted
    };
    // Accepted forms stand among the refusals: the array of exactly 20, a phase as an object with
    // a null, schema 1 and white space at the end. Array 19 lacks its last member, applied_at, and
    // is refused by length, not by name.
    std::vector<Case> cases = {
        {"array of 20", array_form(20), ""},
        {"array of 19", array_form(19), "invalid length 19, expected struct RouteState with 20 elements at line 1"},
        {"array of 21", array_form(21), "trailing characters"},
        {"empty object", "{}", "missing field `protected_destinations`"},
        {"missing applied_at", R"({"protected_destinations": [], "dns_server_ips": []})", "missing field `applied_at`"},
        {"duplicate key", "{" + legacy_core + R"(, "dns_server_ips": []})", "duplicate field `dns_server_ips` at line 1"},
        {"phase as object", "{" + legacy_core + R"(, "phase": {"applied": null}})", ""},
        {"phase with a capital", "{" + legacy_core + R"(, "phase": "Applied"})",
         "unknown variant `Applied`, expected `pending` or `applied`"},
        {"record kind word", "{" + legacy_core + R"(, "records": [{"target": ["tunIpv4Default", 1],
            "interfaceFingerprint": "x", "postimage": [1,"0.0.0.0",0,"0.0.0.0",0,0,0,0,0,false,false,false,false,0],
            "kind": "deleted", "phase": "applied"}]})",
         "unknown variant `deleted`, expected one of `created`, `borrowedUnchanged`, `updatedWithPreimage`, `uncertain`"},
        {"byte order mark", "\xEF\xBB\xBF{" + legacy_core + "}", "line 1 column 1"},
        {"trailing comma", "{" + legacy_core + ",}", "trailing comma"},
        {"second value", "{" + legacy_core + "} {}", "trailing characters at line 1"},
        {"blank lines after", "{" + legacy_core + "}\n\n \r\n\t", ""},
        {"a string", R"("journal")", "invalid type: string \"journal\", expected struct RouteState"},
        {"negative index", "{" + legacy_core + R"(, "tun_interface_index": -1})", "invalid value: integer `-1`, expected u32"},
        {"index too large", "{" + legacy_core + R"(, "base_interface_index": 4294967296})", "expected u32"},
        {"index with a fraction", "{" + legacy_core + R"(, "tun_interface_index": 3.0})", "invalid type: floating point"},
        {"schema 1 reads", "{" + legacy_core + R"(, "schema_version": 1})", ""},
        {"comment", "{" + legacy_core + "} // x", "trailing characters"},
        {"deep nesting", "{" + legacy_core + R"(, "targets": )" + std::string(130, '[') + std::string(130, ']') + "}",
         "recursion limit exceeded"},
        {"raw control character", "{" + legacy_core + ", \"operation_id\": \"a\x01\"}", "control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = read_route_state(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(state.ok()) << state.error();
        } else {
            ASSERT_FALSE(state.ok());
            EXPECT_NE(state.error().find(c.error), std::string::npos) << state.error();
            // Whatever the reason, a refusal must also say where in the text it arose; the case
            // texts name the position in just a few rows.
            EXPECT_NE(state.error().find(" at line "), std::string::npos) << state.error();
        }
    }
}

TEST(RouteJournalFile, TargetsReadInEveryFormAndWriteInOne) {
    // Places a list of targets in a journal that is otherwise as small as the reader allows, so
    // the targets decide the outcome.
    auto read_targets = [](const std::string& list) {
        return read_route_state(R"({"protected_destinations": [], "dns_server_ips": [], "applied_at": "t", "targets": )" +
                                list + "}");
    };
    // Objects may have their keys in any order, with the kind last too. Keys the kind does not use
    // are ignored without a type check: the TUN default takes a nextHop of 7. In the array form
    // the kind comes first.
    auto a = read_targets(R"([{"interfaceIndex": 4, "nextHop": "10.0.0.1", "destination": "1.2.3.4", "kind": "directIpv4"},
        {"kind": "tunIpv4Default", "interfaceIndex": 5, "destination": "x", "nextHop": 7},
        ["directIpv6", "2001:db8::1", 6, "fe80::1"], ["tunIpv6Address", 8]])");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->targets, (std::vector<RouteClearTarget>{RouteClearTarget::direct_ipv4("1.2.3.4", 4, "10.0.0.1"),
                                                          RouteClearTarget::tun_ipv4_default(5),
                                                          RouteClearTarget::direct_ipv6("2001:db8::1", 6, "fe80::1"),
                                                          RouteClearTarget::tun_ipv6_address(8)}));
    std::string text = route_state_text(*a);
    // However a target was read, it is written as an object with the kind first and just the
    // members its kind has; the ignored destination and nextHop do not come back.
    EXPECT_NE(text.find("    {\n      \"kind\": \"tunIpv4Default\",\n      \"interfaceIndex\": 5\n    }"), std::string::npos)
        << text;

    struct Case {
        std::string list;
        std::string error;
    };
    // In the array form the lengths count the values after the kind: "directIpv4" with an address
    // and an index is length 2 of 3, and "tunIpv6Default" alone is length 0 of 1.
    for (const auto& c : std::vector<Case>{
             {R"([{"kind": "directIpv4", "destination": "1.2.3.4", "interfaceIndex": 4}])", "missing field `nextHop`"},
             {R"([{"interfaceIndex": 4}])", "missing field `kind`"},
             {R"([{"kind": "tunIpv4Default", "interfaceIndex": 4, "interfaceIndex": 5}])", "duplicate field `interfaceIndex`"},
             {R"([{"kind": "viaGateway", "interfaceIndex": 4}])", "unknown variant `viaGateway`, expected one of `tunIpv4Default`"},
             {R"([["directIpv4", "1.2.3.4", 4]])", "invalid length 2, expected 3 values"},
             {R"([["tunIpv6Default"]])", "invalid length 0, expected 1 value"},
             {R"([["tunIpv6Default", 1, 2]])", "invalid length 2"},
             {R"([7])", "invalid type: integer `7`, expected a route clear target"},
             {R"([{"kind": "tunIpv4Default", "interfaceIndex": -1}])", "expected u32"},
             {R"([{"kind": "directIpv4", "destination": 1, "interfaceIndex": 4, "nextHop": "x"}])", "expected a string"},
         }) {
        SCOPED_TRACE(c.list);
        auto r = read_targets(c.list);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
}

TEST(RouteJournalFile, ImagesKeepTheirRangesAndDropUnknownMembers) {
    // The preimage text must bring its own trailing comma, or be empty to leave the member out.
    auto with_postimage = [](const std::string& postimage, const std::string& preimage_member) {
        return read_route_state(R"({"protected_destinations": [], "dns_server_ips": [], "applied_at": "t", "records": [
            {"target": ["tunIpv4Default", 1], "interfaceFingerprint": "x", )" + preimage_member + R"("postimage": )" +
                                postimage + R"(, "kind": "created", "phase": "applied"}]})");
    };
    // Prefix and index come in as text, so that a case can write numbers the fields cannot hold,
    // such as 256 or -1. The extra text starts with its own comma.
    auto object_image = [](const std::string& prefix, const std::string& index, const std::string& extra = "") {
        return R"({"interfaceIndex": )" + index + R"(, "destination": "0.0.0.0", "prefixLength": )" + prefix +
               R"(, "nextHop": "0.0.0.0", "metric": 1, "protocol": -1, "sitePrefixLength": 0, "validLifetime": 1,
               "preferredLifetime": 1, "loopback": false, "autoconfigureAddress": false, "publish": false,
               "immortal": false, "origin": -1)" + extra + "}";
    };
    auto ok = with_postimage(object_image("0", "1", R"(, "age": 5)"), "");
    ASSERT_TRUE(ok.ok()) << ok.error();
    // A record without the member has no preimage; the writer then states it as null, as checked
    // below.
    EXPECT_FALSE(ok->records[0].preimage.has_value());
    // Protocol and origin are signed and take -1, while the same number is refused for the
    // interface index further down.
    EXPECT_EQ(ok->records[0].postimage.protocol, -1);
    EXPECT_EQ(ok->records[0].postimage.origin, -1);
    std::string text = route_state_text(*ok);
    EXPECT_EQ(text.find("\"age\""), std::string::npos);
    EXPECT_NE(text.find("\"preimage\": null"), std::string::npos);

    struct Case {
        std::string postimage, preimage_member, error;
    };
    // The range cases sit on the edge: 256 is one over a u8 and 2147483648 one over an i32. The
    // preimage of 5 is given with a good postimage, so the refusal is the preimage's.
    for (const auto& c : std::vector<Case>{
             {object_image("256", "1"), "", "invalid value: integer `256`, expected u8"},
             {object_image("0", "-1"), "", "invalid value: integer `-1`, expected u32"},
             {object_image("0", "1", R"(, "metric": 2)"), "", "duplicate field `metric`"},
             {R"({"interfaceIndex": 1})", "", "missing field `destination`"},
             {R"([1, "0.0.0.0", 0])", "", "invalid length 3, expected struct RouteRowImage with 14 elements"},
             {R"("route")", "", "expected struct RouteRowImage"},
             {object_image("0", "1"), R"("preimage": 5, )", "expected struct RouteRowImage"},
             {R"([1,"0.0.0.0",0,"0.0.0.0",0,2147483648,0,0,0,false,false,false,false,0])", "", "expected i32"},
         }) {
        SCOPED_TRACE(c.postimage);
        auto r = with_postimage(c.postimage, c.preimage_member);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
    // A record in array form needs all six values.
    auto short_record = read_route_state(R"({"protected_destinations": [], "dns_server_ips": [], "applied_at": "t",
        "records": [[["tunIpv4Default", 1], "x"]]})");
    ASSERT_FALSE(short_record.ok());
    // The two values given are good ones, a target and a fingerprint, so the length alone is at
    // fault: 2 of 6.
    EXPECT_NE(short_record.error().find("invalid length 2, expected struct RouteOwnershipRecord with 6 elements"),
              std::string::npos)
        << short_record.error();
}

TEST(RouteClearTargets, OrderIsKindThenDestinationIndexAndNextHop) {
    std::vector<RouteClearTarget> targets = {
        RouteClearTarget::direct_ipv4("1.1.1.1", 5, "10.0.0.2"), RouteClearTarget::direct_ipv4("1.1.1.1", 4, "10.0.0.9"),
        RouteClearTarget::tun_ipv6_address(1),                   RouteClearTarget::direct_ipv4("1.1.1.1", 5, "10.0.0.1"),
        RouteClearTarget::tun_ipv4_default(9),                   RouteClearTarget::direct_ipv4("1.1.1.1", 5, "10.0.0.2"),
    };
    sort_unique_targets(targets);
    EXPECT_EQ(targets, (std::vector<RouteClearTarget>{
                           RouteClearTarget::tun_ipv4_default(9), RouteClearTarget::tun_ipv6_address(1),
                           RouteClearTarget::direct_ipv4("1.1.1.1", 4, "10.0.0.9"),
                           RouteClearTarget::direct_ipv4("1.1.1.1", 5, "10.0.0.1"),
                           RouteClearTarget::direct_ipv4("1.1.1.1", 5, "10.0.0.2")}));
}

}  // namespace
}  // namespace pyrrox::system_route
