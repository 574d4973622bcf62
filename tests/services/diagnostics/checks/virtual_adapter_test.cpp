// "system-virtual-adapter-conflict": which adapters are the other up virtual
// ones (the active list without fallback, else the TUN list by its words),
// and presence told apart from competition.
#include <gtest/gtest.h>

#include "services/diagnostics/checks/takeover_fixture.h"
#include "services/diagnostics/checks/virtual_adapter_conflict.h"

namespace pyrrox::diagnostic_checks::testing {
namespace virtual_adapter_test {

// Counts what the collector returns for a snapshot given as JSON text, so the cases below check
// how many adapters are kept, not which ones.
std::size_t other_count(const std::string& snapshot_text) {
    return collect_other_up_virtual_adapters(parsed(snapshot_text)).size();
}

TEST(TakeoverVirtualAdapters, TheActiveListDecidesWithoutFallbackElseTheTunListByItsWords) {
    // Only the app's TUN listed active: nothing else, the TUN list unread.
    EXPECT_EQ(other_count(R"({"activeVirtualAdapters": [{"isPyrroxTun": true}],
                              "tunAdapters": [{"name": "OpenVPN TAP", "status": "Up"}]})"),
              0u);
    // Two adapters are listed and one counts, so a place on the active list is not enough by
    // itself. Neither entry has a status, so the one that counts does so without it.
    EXPECT_EQ(other_count(R"({"activeVirtualAdapters": [{"interfaceAlias": "WireGuard"}, {"ifType": 24}]})"), 1u);
    // An empty active list falls back to the TUN list.
    EXPECT_EQ(other_count(R"({"activeVirtualAdapters": [],
                              "tunAdapters": [{"name": "My OpenVPN TaP", "status": "Up"}]})"),
              1u);
    // Here the active list is absent rather than empty, and the TUN list is still read. This case
    // and the next differ only in status: "down" gives 0, "up" gives 1. The name "x" says nothing,
    // so the match has to come from the description, whatever its letter case.
    EXPECT_EQ(
        other_count(R"({"tunAdapters": [{"name": "x", "interfaceDescription": "A VIRTUAL one", "status": "down"}]})"),
        0u);
    EXPECT_EQ(
        other_count(R"({"tunAdapters": [{"name": "x", "interfaceDescription": "A VIRTUAL one", "status": "up"}]})"),
        1u);
    // The app's own adapter is up, yet it must not count as another one.
    EXPECT_EQ(other_count(R"({"tunAdapters": [{"name": "Pyrrox TUN", "status": "up"}]})"), 0u);
    // Being up is not enough either: neither the name nor the description marks this one as
    // virtual.
    EXPECT_EQ(
        other_count(R"({"tunAdapters": [{"name": "Ethernet", "interfaceDescription": "Intel", "status": "up"}]})"), 0u);
}

TEST(TakeoverVirtualAdapters, CompetitionWarnsPresenceAloneDoesNot) {
    // Index 17 ties this adapter to the default route added below; the route counts as competition
    // because it carries the same index.
    const Variation other = set_after("/activeVirtualAdapters/1",
                                      R"({"interfaceIndex": 17, "interfaceAlias": "WireGuard", "status": "Up"})");
    // The adapter alone keeps the clean row's status and message. A command error turns the same
    // presence into Limited, while a null after snapshot still passes.
    expect_rows(
        "system-virtual-adapter-conflict",
        {
            {"clean", nullptr, DiagnosticStatus::Pass,
             "No virtual-adapter competition was observed; presence alone is not interference"},
            {"present only", other, DiagnosticStatus::Pass,
             "No virtual-adapter competition was observed; presence alone is not interference"},
            {"carrying a default route",
             all_of({other, set_after("/defaultRoutes/1", R"({"interfaceIndex": 17, "nextHop": "10.9.0.1"})")}),
             DiagnosticStatus::Warn,
             "Other virtual adapters have observed routing or reported DNS configuration competition"},
            {"present with a command error", all_of({other, set_after("/commandErrors", "[\"ipconfig\"]")}),
             DiagnosticStatus::Limited, "Virtual-adapter competition could not be completely observed"},
            {"no after snapshot", [](RunnerInput& in) { in.system_snapshot_after = nullptr; }, DiagnosticStatus::Pass,
             "No virtual-adapter competition was observed; presence alone is not interference"},
        });
    // Repeats the changes of the "carrying a default route" row to reach the item's details, which
    // the rows above do not list.
    const auto warn = takeover_item(
        varied_input(
            all_of({other, set_after("/defaultRoutes/1", R"({"interfaceIndex": 17, "nextHop": "10.9.0.1"})")})),
        "system-virtual-adapter-conflict");
    // An ASSERT, because element 0 is read next and must exist.
    ASSERT_EQ(warn.details["virtualCompetitionEvidence"].size(), 1u);
    EXPECT_EQ(warn.details["virtualCompetitionEvidence"][0]["ipv4DefaultRouteCount"], 1);
    // A matching index shows which adapter holds the route, not which program wrote it, and the
    // evidence has to say so.
    EXPECT_EQ(warn.details["virtualCompetitionEvidence"][0]["writerAttribution"],
              "not-established-by-configuration-match");
    EXPECT_EQ(warn.details["errorClass"], "virtual_adapter_conflict");
    EXPECT_EQ(warn.details["otherUpVirtualAdapters"].size(), 1u);
}

}  // namespace virtual_adapter_test
}  // namespace pyrrox::diagnostic_checks::testing
