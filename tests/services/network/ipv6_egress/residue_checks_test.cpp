// The residue checks: a stranger on the kernel's ports, route journals in both
// locations and live routes through an own TUN adapter; and the candidate path
// list without duplicates.
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "foundation/path_list.h"
#include "services/network/ipv6_egress/residue_checks.h"
#include "services/network/system_route/route_journal.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::ipv6_egress {
namespace {

namespace fs = std::filesystem;
using kernel_process::TcpListenerRow;
using platform::sim::FaultKind;

// The scan moves the caller's iterator, so a second call carries on where the first stopped. Rows
// 0 and 1 belong to the expected process 400, row 2 is on port 80, and row 3 is process 501 on
// 22110, so the first call ends at index 4. The second finds nothing and runs to the end.
TEST(ForeignPortListener, StopsJustBehindTheFirstStrangerOnAKernelPort) {
    const std::vector<TcpListenerRow> rows{{"127.0.0.1", 400, 22108}, {"127.0.0.1", 400, 22109},
                                           {"0.0.0.0", 500, 80},      {"127.0.0.1", 501, 22110},
                                           {"127.0.0.1", 502, 22111}, {"127.0.0.1", 503, 22107}};
    // Process 7 owns no row: an expected process that doesn't listen makes no difference.
    const std::vector<std::uint32_t> expected{7, 400};
    auto position = rows.begin();
    EXPECT_TRUE(next_foreign_port_listener(position, rows.end(), expected));
    EXPECT_EQ(position, rows.begin() + 4) << "just behind the row on 22110";
    EXPECT_FALSE(next_foreign_port_listener(position, rows.end(), expected)) << "22111 and 22107 are not the kernel's";
    EXPECT_EQ(position, rows.end());

    auto again = rows.begin();
    EXPECT_TRUE(next_foreign_port_listener(again, rows.end(), std::span<const std::uint32_t>{}))
        << "with nobody expected, the first kernel port is a stranger's";
    // Row 0 is now foreign as well, so the scan stops after one step.
    EXPECT_EQ(again, rows.begin() + 1);
}

// The text comes from the production serialiser, so it follows the journal format if that changes.
std::string valid_journal() {
    system_route::RouteState journal;
    journal.targets = {system_route::RouteClearTarget::direct_ipv4("198.51.100.9", 12, "192.168.1.1")};
    journal.applied_at = "2026-12-01T10:00:00+00:00";
    return system_route::route_state_text(journal);
}

// Well-formed JSON whose ownership schema brings in the check of the operation id, which this id
// fails. It separates a refusal by validation from a parse error.
std::string journal_failing_validation() {
    system_route::RouteState journal;
    journal.schema_version = system_route::kOwnershipSchema;
    journal.operation_id = "not-an-id";
    return system_route::route_state_text(journal);
}

// A file's text, a folder in the file's place (unreadable), or nothing.
struct Placed {
    std::optional<std::string> text;
    // Takes precedence over `text`. Creating a directory under the file's name makes reading it as
    // a file fail without touching permissions.
    bool folder = false;
};

void place(const fs::path& path, const Placed& placed) {
    if (placed.folder) {
        fs::create_directories(path);
    } else if (placed.text) {
        // Each case starts on a new machine, so the parent folders may not exist yet.
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(write_file_atomically(path, *placed.text).ok());
    }
}

// Both places have to be readable and valid before there is an answer. A valid journal in one
// doesn't outweigh a broken one in the other, whichever side is broken, so damage isn't hidden
// behind a plain "residue found".
TEST(RouteJournalResidue, JournalsInBothLocations) {
    struct Case {
        std::string name;
        Placed current, legacy;
        std::optional<bool> residue;
        std::string failure;
    };
    const Placed none{}, valid{valid_journal()}, invalid{"{\"schemaVersion\": 1,"}, unreadable{std::nullopt, true},
        refused{journal_failing_validation()}, trailing{valid_journal() + " x"};
    // A refused validation passes its own message on, while parse and read failures get fixed
    // codes. The oversized file, one byte above 1 MiB, is reported as unreadable and not as
    // invalid, so its size stops it before its blanks reach the parser.
    const std::vector<Case> cases{
        {"none", none, none, false, ""},
        {"current valid", valid, none, true, ""},
        {"legacy valid", none, valid, true, ""},
        {"current invalid", invalid, valid, std::nullopt, "cache_clear_route_journal_invalid"},
        {"legacy invalid", valid, invalid, std::nullopt, "cache_clear_route_journal_invalid"},
        {"trailing text", trailing, none, std::nullopt, "cache_clear_route_journal_invalid"},
        {"current unreadable", unreadable, valid, std::nullopt, "cache_clear_route_journal_unreadable"},
        {"legacy unreadable", none, unreadable, std::nullopt, "cache_clear_route_journal_unreadable"},
        {"validation refused", refused, none, std::nullopt, "route ownership operation identity is invalid"},
        {"oversized", Placed{std::string(1024 * 1024 + 1, ' ')}, none, std::nullopt,
         "cache_clear_route_journal_unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for every case, or a journal placed by an earlier one would still be found.
        testing::TempMachine machine;
        const fs::path roaming = machine.roaming_app_data();
        place(roaming / "pyrrox-desktop" / "sing-box" / "route-state.json", c.current);
        place(roaming / "zarodeduv-desktop" / "xray" / "route-state.json", c.legacy);
        auto residue = check_route_journal_residue();
        if (c.residue) {
            ASSERT_TRUE(residue.ok()) << residue.error();
            EXPECT_EQ(*residue, *c.residue);
        } else {
            ASSERT_FALSE(residue.ok());
            EXPECT_EQ(residue.error(), c.failure);
        }
    }
}

// No journal is placed here, so the live routes alone decide. The steps build on each other: first
// the adapter without routes, then an IPv4 route through it, then that route removed while the
// fault stays in force.
TEST(RouteJournalResidue, LiveRoutesThroughAnOwnTun) {
    testing::TempMachine machine;
    testing::add_adapter(testing::tun_adapter("Pyrrox TUN", 30));
    auto residue = check_route_journal_residue();
    ASSERT_TRUE(residue.ok()) << residue.error();
    EXPECT_FALSE(*residue) << "an own TUN without routes and no journal";

    // A route in IPv4 settles it: the IPv6 table, made unreadable, is never read.
    testing::add_route(testing::route_entry(30, "0.0.0.0", 1, "0.0.0.0"));
    // Limited to family 23, the Windows value for IPv6, so the IPv4 table can still be read.
    testing::inject_fault(testing::fault("GetIpForwardTable2", FaultKind::Fail, 8, "23"));
    residue = check_route_journal_residue();
    ASSERT_TRUE(residue.ok()) << residue.error();
    EXPECT_TRUE(*residue);

    // Without it the IPv6 table is read, and its failure is the answer.
    testing::edit_network([](nlohmann::json& network) { network["routes"].erase(network["routes"].size() - 1); });
    residue = check_route_journal_residue();
    ASSERT_FALSE(residue.ok());
    EXPECT_EQ(residue.error(), "GetIpForwardTable2 failed family=23 status=8");
}

// Uses the other own adapter name and no IPv4 route through it, so the answer has to come from the
// IPv6 table.
TEST(RouteJournalResidue, AnIpv6RouteThroughTheTunCountsToo) {
    testing::TempMachine machine;
    testing::add_adapter(testing::tun_adapter("ZarodeDUV TUN", 31));
    testing::add_route(testing::route_entry(31, "::", 1, "::"));
    auto residue = check_route_journal_residue();
    ASSERT_TRUE(residue.ok()) << residue.error();
    EXPECT_TRUE(*residue);
}

// Eight paths go in and five stay. Paths are compared in a normalised form, but the first spelling
// is what remains in the list: "/opt/pyrrox/bin/" keeps its slash and the later one without it is
// dropped. ".." is not resolved, so "/opt/pyrrox/bin/.." counts as a path of its own.
TEST(PathList, EqualPathsAreListedOnce) {
    std::vector<platform::Path> list;
    push_path_unique(list, "C:\\Program Files\\Pyrrox\\sing-box.exe");
    push_path_unique(list, "c:\\Program Files\\\\Pyrrox\\.\\sing-box.exe");  // drive case, doubled, "."
    push_path_unique(list, "C:/Program Files/Pyrrox/sing-box.exe");         // the other separator
    push_path_unique(list, "C:\\Program Files\\pyrrox\\sing-box.exe");       // a folder's case counts
    push_path_unique(list, "/opt/pyrrox/bin/");
    push_path_unique(list, "/opt/pyrrox/bin");  // a trailing separator
    push_path_unique(list, "opt/pyrrox/bin");   // not rooted: another path
    push_path_unique(list, "/opt/pyrrox/bin/..");
    EXPECT_EQ(list, (std::vector<platform::Path>{"C:\\Program Files\\Pyrrox\\sing-box.exe",
                                                 "C:\\Program Files\\pyrrox\\sing-box.exe", "/opt/pyrrox/bin/",
                                                 "opt/pyrrox/bin", "/opt/pyrrox/bin/.."}));
}

}  // namespace
}  // namespace pyrrox::ipv6_egress
