// The preservation archive: strict reading, entry rules, the sorted merge on
// commit with its exact text, and targets kept in the rewritten journal.
#include "services/network/system_route/preservation_archive.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_machine.h"

namespace pyrrox::system_route {
namespace {

LegacyRoutePreservation entry(RouteClearTarget target, std::string observed_at = "2026-12-17T01:30:00+00:00") {
    LegacyRoutePreservation e;
    e.observed_row.interface_index = target.interface_index;
    e.observed_row.destination = target.destination;
    e.observed_row.prefix_length = target.kind == RouteTargetKind::DirectIpv4 ? 32 : 128;
    e.observed_row.next_hop = target.next_hop;
    e.observed_row.metric = 1;
    e.observed_row.protocol = 3;
    e.observed_row.valid_lifetime = e.observed_row.preferred_lifetime = 0xFFFFFFFF;
    e.target = std::move(target);
    e.observed_at = std::move(observed_at);
    return e;
}

std::string read_text(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const platform::Path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PreservationEntries, TargetsAndObservationsMustBeAPhysicalHostRoute) {
    auto v4 = [](std::string destination, std::string hop, std::uint32_t index = 12) {
        return RouteClearTarget::direct_ipv4(std::move(destination), index, std::move(hop));
    };
    struct Case {
        std::string name;
        LegacyRoutePreservation e;
        std::string error;
    };
    auto with_row = [](LegacyRoutePreservation e, auto change) {
        change(e.observed_row);
        return e;
    };
    std::vector<Case> cases = {
        {"valid", entry(v4("8.8.8.8", "192.168.1.1")), ""},
        {"valid v6", entry(RouteClearTarget::direct_ipv6("2001:db8::53", 12, "fe80::1")), ""},
        {"leading zero", entry(v4("010.0.0.1", "192.168.1.1")), "invalid legacy IPv4 host"},
        {"bad gateway", entry(v4("8.8.8.8", "192.168.1")), "invalid legacy IPv4 gateway"},
        {"v6 host", entry(RouteClearTarget::direct_ipv6("2001:db8::53%4", 12, "fe80::1")), "invalid legacy IPv6 host"},
        {"v6 gateway", entry(RouteClearTarget::direct_ipv6("2001:db8::53", 12, "1.2.3.4")), "invalid legacy IPv6 gateway"},
        {"unspecified next hop", entry(v4("8.8.8.8", "0.0.0.0")), "legacy physical host target is invalid; journal retained"},
        {"multicast next hop", entry(v4("8.8.8.8", "224.0.0.1")), "legacy physical host target is invalid; journal retained"},
        {"loopback host", entry(v4("127.0.0.53", "192.168.1.1")), "legacy physical host target is invalid; journal retained"},
        {"v6 unspecified next hop", entry(RouteClearTarget::direct_ipv6("2001:db8::53", 12, "::")),
         "legacy physical host target is invalid; journal retained"},
        {"interface 0", entry(v4("8.8.8.8", "192.168.1.1", 0)), "legacy physical host target is invalid; journal retained"},
        {"TUN target", entry(RouteClearTarget::tun_ipv4_default(30)), "only legacy physical host targets may be preserved"},
        {"loopback row", with_row(entry(v4("8.8.8.8", "192.168.1.1")), [](auto& r) { r.loopback = true; }),
         "legacy physical host observation does not match its target"},
        {"prefix 24", with_row(entry(v4("8.8.8.8", "192.168.1.1")), [](auto& r) { r.prefix_length = 24; }),
         "legacy physical host observation does not match its target"},
        {"other interface", with_row(entry(v4("8.8.8.8", "192.168.1.1")), [](auto& r) { r.interface_index = 13; }),
         "legacy physical host observation does not match its target"},
        {"no offset", entry(v4("8.8.8.8", "192.168.1.1"), "2024-01-02 03:04:05"),
         "legacy physical host observation does not match its target"},
        {"space for T", entry(v4("8.8.8.8", "192.168.1.1"), "2024-01-02 03:04:05+01:00"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto valid = validate_legacy_preservation(c.e);
        if (c.error.empty()) {
            EXPECT_TRUE(valid.ok()) << valid.error();
        } else {
            ASSERT_FALSE(valid.ok());
            EXPECT_EQ(valid.error(), c.error);
        }
    }
}

class Archive : public ::testing::Test {
protected:
    platform::Path path() { return legacy_preservation_archive_path().value(); }
    testing::TempMachine machine;
};

TEST_F(Archive, AFirstCommitCreatesTheFolderAndTheExactText) {
    EXPECT_FALSE(std::filesystem::exists(path().parent_path()));
    auto empty = read_preservation_archive(path());
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->schema_version, 1u);
    EXPECT_TRUE(empty->entries.empty());

    ASSERT_TRUE(commit_legacy_preservations({entry(RouteClearTarget::direct_ipv4("8.8.8.8", 12, "192.168.1.1"))}).ok());
    EXPECT_EQ(read_text(path()), R"({
  "schemaVersion": 1,
  "entries": [
    {
      "target": {
        "kind": "directIpv4",
        "destination": "8.8.8.8",
        "interfaceIndex": 12,
        "nextHop": "192.168.1.1"
      },
      "observedRow": {
        "interfaceIndex": 12,
        "destination": "8.8.8.8",
        "prefixLength": 32,
        "nextHop": "192.168.1.1",
        "metric": 1,
        "protocol": 3,
        "sitePrefixLength": 0,
        "validLifetime": 4294967295,
        "preferredLifetime": 4294967295,
        "loopback": false,
        "autoconfigureAddress": false,
        "publish": false,
        "immortal": false,
        "origin": 0
      },
      "observedAt": "2026-12-17T01:30:00+00:00"
    }
  ]
}
)");
}

TEST_F(Archive, MergesByTargetAndSortsInTargetOrder) {
    auto nine = RouteClearTarget::direct_ipv4("9.9.9.9", 12, "192.168.1.1");
    auto ten = RouteClearTarget::direct_ipv4("10.0.0.1", 12, "192.168.1.1");
    auto v6 = RouteClearTarget::direct_ipv6("2001:db8::53", 12, "fe80::1");
    ASSERT_TRUE(commit_legacy_preservations({entry(v6), entry(nine)}).ok());
    ASSERT_TRUE(commit_legacy_preservations({entry(nine, "2026-12-17T02:00:00+00:00"), entry(ten, "2026-12-17T02:00:00+00:00"),
                                             entry(ten, "2026-12-17T03:00:00+00:00")})
                    .ok());
    auto archive = read_preservation_archive(path());
    ASSERT_TRUE(archive.ok()) << archive.error();
    ASSERT_EQ(archive->entries.size(), 3u);
    EXPECT_EQ(archive->entries[0].target, ten);
    EXPECT_EQ(archive->entries[0].observed_at, "2026-12-17T03:00:00+00:00");
    EXPECT_EQ(archive->entries[1].target, nine);
    EXPECT_EQ(archive->entries[1].observed_at, "2026-12-17T02:00:00+00:00");
    EXPECT_EQ(archive->entries[2].target, v6);

    auto refused = commit_legacy_preservations({entry(RouteClearTarget::tun_ipv4_default(30))});
    EXPECT_EQ(refused.error(), "only legacy physical host targets may be preserved");
    EXPECT_EQ(read_preservation_archive(path())->entries.size(), 3u);
}

TEST_F(Archive, AFileThatDoesNotReadIsNeverOverwritten) {
    const std::string valid_entry = R"({"target": {"kind": "directIpv4", "destination": "8.8.8.8", "interfaceIndex": 12,
        "nextHop": "192.168.1.1", "note": 1}, "observedRow": [12, "8.8.8.8", 32, "192.168.1.1", 1, 3, 0, 1, 1, false,
        false, false, false, 0], "observedAt": "2026-12-17T01:30:00Z", "extra": {"a": [1]}})";
    struct Case {
        std::string name;
        std::string text;
        std::string error;  // empty: reads
    };
    std::vector<Case> cases = {
        {"extra keys and array forms", R"({"schemaVersion": 1, "x": null, "entries": [)" + valid_entry + "]}", ""},
        {"positional archive", "[1, [" + valid_entry + "]]", ""},
        {"schema 2", R"({"schemaVersion": 2, "entries": []})", "unsupported legacy preservation archive schema"},
        {"entries twice", R"({"schemaVersion": 1, "entries": [], "entries": []})",
         "legacy preservation archive is invalid: duplicate field `entries` at line 1"},
        {"missing entries", R"({"schemaVersion": 1})", "legacy preservation archive is invalid: missing field `entries`"},
        {"empty file", "", "legacy preservation archive is invalid: EOF while parsing a value at line 1"},
        {"byte order mark", "\xEF\xBB\xBF{\"schemaVersion\": 1, \"entries\": []}", "legacy preservation archive is invalid: "},
        {"unknown kind", R"({"schemaVersion": 1, "entries": [{"target": {"kind": "route"}}]})",
         "legacy preservation archive is invalid: unknown variant `route`"},
        {"an invalid entry", R"({"schemaVersion": 1, "entries": [{"target": ["directIpv4", "8.8.8.8", 12, "0.0.0.0"],
            "observedRow": [12, "8.8.8.8", 32, "0.0.0.0", 1, 3, 0, 1, 1, false, false, false, false, 0],
            "observedAt": "2026-12-17T01:30:00Z"}]})",
         "legacy physical host target is invalid; journal retained"},
        {"larger than any archive the client writes", std::string(kPreservationArchiveMaxBytes + 1, ' '),
         "legacy preservation archive cannot be read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path(), c.text);
        auto archive = read_preservation_archive(path());
        if (c.error.empty()) {
            ASSERT_TRUE(archive.ok()) << archive.error();
            EXPECT_EQ(archive->entries.size(), 1u);
            continue;
        }
        ASSERT_FALSE(archive.ok());
        EXPECT_TRUE(archive.error().starts_with(c.error)) << archive.error();
        EXPECT_TRUE(is_unusable_archive(archive.failure()));
        // Never overwritten: it goes aside whole, and the commit starts afresh
        // instead of failing at every clearing to come.
        const auto fresh = entry(RouteClearTarget::direct_ipv4("1.1.1.1", 12, "192.168.1.1"));
        auto commit = commit_legacy_preservations({fresh});
        ASSERT_TRUE(commit.ok()) << commit.error();
        EXPECT_EQ(*commit, archive.error() + "; set aside as legacy-route-preservations.json.damaged");
        const platform::Path aside = path().string() + ".damaged";
        EXPECT_EQ(read_text(aside), c.text);
        EXPECT_EQ(read_preservation_archive(path())->entries, std::vector<LegacyRoutePreservation>{fresh});
        std::filesystem::remove(aside);
    }
}

TEST(RetainTarget, SetsTheLegacyMembersOfItsKind) {
    RouteState source;
    source.tun_interface_name = "Pyrrox TUN";
    RouteState journal;
    journal.tun_interface_name = "stale";
    retain_target_in_journal(journal, source, RouteClearTarget::tun_ipv6_default(30));
    retain_target_in_journal(journal, source, RouteClearTarget::direct_ipv4("8.8.8.8", 12, "192.168.1.1"));
    retain_target_in_journal(journal, source, RouteClearTarget::direct_ipv4("9.9.9.9", 12, "192.168.1.254"));
    retain_target_in_journal(journal, source, RouteClearTarget::direct_ipv6("2001:db8::53", 13, "fe80::1"));
    EXPECT_EQ(journal.targets.size(), 4u);
    EXPECT_EQ(journal.tun_interface_index, 30u);
    EXPECT_EQ(journal.tun_interface_name, "Pyrrox TUN");
    EXPECT_TRUE(journal.ipv6_default_route_applied);
    EXPECT_FALSE(journal.tun_ipv6_address_applied);
    EXPECT_EQ(journal.base_interface_index, 12u);
    EXPECT_EQ(journal.base_next_hop, "192.168.1.254");
    EXPECT_EQ(journal.protected_destinations, (std::vector<std::string>{"8.8.8.8", "9.9.9.9"}));
    EXPECT_EQ(journal.base_ipv6_interface_index, 13u);
    EXPECT_EQ(journal.base_ipv6_next_hop, "fe80::1");
    EXPECT_EQ(journal.protected_ipv6_destinations, std::vector<std::string>{"2001:db8::53"});

    RouteState nameless;
    retain_target_in_journal(journal, nameless, RouteClearTarget::tun_ipv6_address(31));
    EXPECT_EQ(journal.tun_interface_index, 31u);
    EXPECT_FALSE(journal.tun_interface_name.has_value());
    EXPECT_TRUE(journal.tun_ipv6_address_applied);
}

}  // namespace
}  // namespace pyrrox::system_route
