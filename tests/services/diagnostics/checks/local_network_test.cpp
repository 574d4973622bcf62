// "local-network-route-preservation": the baseline ranges gathered from three
// snapshots and two session baselines, one observation per range, and the
// seven rows (only the after route is judged).
#include <gtest/gtest.h>

#include "services/diagnostics/checks/local_network_checks.h"
#include "services/diagnostics/checks/takeover_fixture.h"

namespace pyrrox::diagnostic_checks::testing {
namespace local_network_test {

const Variation kRouteOnTun = all_of({set_after("/localNetworkRoutes/0/routeInterfaceIsPyrroxTun", "true"),
                                      set_after("/localNetworkRoutes/0/routeInterfaceIndex", "30")});
const Variation kNoLocalNetworks = [](RunnerInput& in) {
    for (json::Value* snapshot : {&in.system_snapshot_before, &in.system_snapshot_after, &in.system_snapshot_final}) {
        *snapshot = varied(*snapshot, "/localNetworks", "[]");
    }
    in.after_runtime = varied(in.after_runtime, "/sessionBaseline/localNetworkCidr", "-");
};

TEST(TakeoverLocalNetwork, BaselineCidrsQualifyByTheFirstFlagPresentAndStayApartByCase) {
    RunnerInput input;
    input.system_snapshot_before = parsed(R"({"localNetworks": [
        {"localNetworkCidr": "10.0.0.0/8", "isActivePhysical": false, "isVirtual": false},
        {"LocalNetworkCidr": "10.1.0.0/16", "IsVirtual": false},
        {"localNetworkCidr": "10.2.0.0/16", "isVirtual": true},
        {"localNetworkCidr": "  "},
        {"localNetworkCidr": "fd00:ABCD::/64"}]})");
    input.system_snapshot_after =
        parsed(R"({"localNetworks": {"localNetworkCidr": "fd00:abcd::/64", "IsActivePhysical": true}})");
    input.system_snapshot_final =
        parsed(R"({"localNetworks": [{"localNetworkCidr": 5, "LocalNetworkCidr": "10.3.0.0/16"}]})");
    input.after_runtime = parsed(R"({"sessionBaseline": {"localNetworkCidr": " 10.4.0.0/16"}})");
    input.before_runtime = parsed(R"({"sessionBaseline": {"localNetworkCidr": "   "}})");
    EXPECT_EQ(collect_baseline_cidrs(input), (std::vector<std::string>{" 10.4.0.0/16", "10.1.0.0/16", "10.3.0.0/16",
                                                                       "fd00:ABCD::/64", "fd00:abcd::/64"}));
}

TEST(TakeoverLocalNetwork, SevenRowsInOrder) {
    const std::string pass =
        "Physical local network routes remain on physical interfaces and are not routed through Pyrrox TUN";
    const std::string limited = "Local network route evidence is unavailable or contains collection errors";
    expect_rows(
        "local-network-route-preservation",
        {
            {"clean", nullptr, DiagnosticStatus::Pass, pass},
            {"not connected, no baseline", all_of({kNoLocalNetworks, set_runtime("/sessionActive", "false")}),
             DiagnosticStatus::Skipped,
             "Runtime is not connected and no physical local network baseline was available"},
            {"connected, no baseline, no routes listed",
             all_of({kNoLocalNetworks, set_after("/localNetworkRoutes", "-")}), DiagnosticStatus::Pass, pass},
            {"not connected with a baseline is judged", all_of({kRouteOnTun, set_runtime("/sessionActive", "false")}),
             DiagnosticStatus::Fail,
             "A physical local network route is currently resolved through Pyrrox TUN; local LAN traffic may be "
             "intercepted"},
            {"TUN beats a limited collection", all_of({kRouteOnTun, set_after("/commandErrors", "[\"x\"]")}),
             DiagnosticStatus::Fail,
             "A physical local network route is currently resolved through Pyrrox TUN; local LAN traffic may be "
             "intercepted"},
            {"another virtual adapter",
             all_of({set_after("/localNetworkRoutes/0/routeInterfaceIsVirtual", "true"),
                     set_after("/localNetworkRoutes/0/routeInterfaceIsActivePhysical", "false")}),
             DiagnosticStatus::Warn,
             "A physical local network route is currently resolved through another virtual adapter"},
            {"interface changed", set_after("/localNetworkRoutes/0/routeInterfaceIndex", "14"), DiagnosticStatus::Warn,
             "A physical local network route remains available, but its interface differs from the captured "
             "baseline"},
            {"no routes listed", set_after("/localNetworkRoutes", "-"), DiagnosticStatus::Limited, limited},
            {"routes listed, none for the range", set_after("/localNetworkRoutes", "[]"), DiagnosticStatus::Limited,
             "The local network baseline exists, but its effective route could not be classified"},
            {"the final route is reported, never judged",
             [](RunnerInput& in) {
                 in.system_snapshot_final =
                     varied(in.system_snapshot_final, "/localNetworkRoutes/0/routeInterfaceIsPyrroxTun", "true");
             },
             DiagnosticStatus::Pass, pass},
        });
}

TEST(TakeoverLocalNetwork, ObservationsCarryClassesIndexesAndCounts) {
    auto input = varied_input(all_of({set_after("/localNetworkRoutes/0/routeInterfaceIndex", "14"),
                                      set_after("/localNetworks/0/interfaceIndex", "-")}));
    // Without the entry's own index the session baseline's 12 is the baseline.
    input.system_snapshot_before = varied(input.system_snapshot_before, "/localNetworks/0/interfaceIndex", "-");
    input.system_snapshot_final =
        varied(input.system_snapshot_final, "/localNetworkRoutes/0/routeInterfaceIsPyrroxTun", "true");
    const auto changed = takeover_item(input, "local-network-route-preservation");
    ASSERT_EQ(changed.details["observations"].size(), 1u);
    const json::Value& observation = changed.details["observations"][0];
    EXPECT_EQ(observation["baselineInterfaceIndex"], 12);
    EXPECT_EQ(observation["physicalInterfaceChanged"], true);
    EXPECT_EQ(observation["afterRouteClass"], "physical");
    EXPECT_EQ(observation["finalRouteClass"], "pyrroxTun");
    EXPECT_EQ(observation["afterRouteCount"], 1);
    EXPECT_EQ(changed.details["errorClass"], "local_network_interface_changed");

    input.after_runtime = varied(input.after_runtime, "/sessionBaseline/interfaceIndex", "14");
    EXPECT_EQ(takeover_item(input, "local-network-route-preservation").status, DiagnosticStatus::Pass);

    const auto limited = takeover_item(
        varied_input(all_of({kNoLocalNetworks, set_runtime("/sessionBaseline/localNetworkCidr", "\"10.9.0.0/16\""),
                             set_after("/localNetworkRoutes", "-")})),
        "local-network-route-preservation");
    EXPECT_EQ(limited.details["errorClass"], "observability_limited");
    EXPECT_EQ(limited.details["confidence"], "medium");
    EXPECT_EQ(limited.details["observations"][0]["afterRouteClass"], "missing");
    EXPECT_EQ(limited.details["localNetworkRoutesPresentAfter"], false);
}

}  // namespace local_network_test
}  // namespace pyrrox::diagnostic_checks::testing
