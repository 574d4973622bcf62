// The default route checks (IPv4 and IPv6) and the local IPv6 takeover policy:
// each table's first-match order, the baseline gateway that needs a baseline,
// and the recommendations.
#include <gtest/gtest.h>

#include "services/diagnostics/checks/takeover_fixture.h"

namespace pyrrox::diagnostic_checks::testing {
namespace route_checks_test {

// The fixture as it stands passes on native coverage, so a row about the routes themselves has to
// remove that block first; otherwise the earlier test answers. The value - leaves the key out,
// while the other values are JSON text, which is why strings carry escaped quotes.
const Variation kNoNativeCoverage = set_after("/nativeTunNetwork", "-");
// One command error is enough to make the native snapshot a limited view. A text under /error has
// the same effect, as the policy table below shows.
const Variation kCommandError = set_after("/commandErrors", "[\"route print\"]");
const Variation kNotEnforced = set_runtime("/enforcementState/routesApplied", "false");
const Variation kNotConnected = set_runtime("/sessionActive", "false");
const Variation kRuleMode = set_runtime("/proxyMode", "\"rule\"");
// A TUN route that outranks the physical one.
const Variation kTunRouteV4 =
    set_after("/defaultRoutes/1", R"({"interfaceIndex": 30, "routeMetric": 0, "interfaceMetric": 1})");
// Placed at index 1, behind the physical route at index 0, so it must win by its metrics and not
// by position. It is recognised by its alias, where the IPv4 one is recognised by interface index
// 30.
const Variation kTunRouteV6 =
    set_after("/defaultRoutesV6/1", R"({"interfaceAlias": "Pyrrox TUN", "routeMetric": 0, "interfaceMetric": 1})");
// Two independent signs say that IPv6 takeover was applied: the runtime flag and the auto-route of
// an inbound. The auto-route is enough without the flag, as a row of the IPv6 table shows, so both
// have to be off here.
const Variation kNoIpv6Applied =
    all_of({set_runtime("/enforcementState/ipv6RouteApplied", "false"), set_summary("/inbounds/1/autoRoute", "false")});
// No local IPv6 anywhere: no IPv6 default route before or after, a baseline without an IPv6 route.
const Variation kNoIpv6Evidence = all_of(
    {[](RunnerInput& in) { in.system_snapshot_before = varied(in.system_snapshot_before, "/defaultRoutesV6", "[]"); },
     set_after("/defaultRoutesV6", "[]"), set_runtime("/sessionBaseline/ipv6NextHop", "-")});

TEST(TakeoverDefaultRoute, Ipv4StatusAndMessageTables) {
    const std::string native =
        "Kernel-owned IPv4 route ranges were verified against configured capture and exclusion policy";
    const std::string physical =
        "Runtime says routes were applied, but the effective default IPv4 route still points to the physical gateway";
    const std::string limited = "Native route snapshot did not expose a reliable IPv4 default route after connection";
    const std::string elsewhere =
        "Runtime says routes were applied, but the effective default IPv4 route does not point to Pyrrox TUN";
    const std::string unenforced = "Runtime is connected, but route enforcement is not marked as applied";
    // Status and message are chosen separately. With enforcement on and a command error, the
    // status is Limited but the message still names the physical gateway; with enforcement off as
    // well, the same Limited carries the snapshot message. A false enforcement flag turns Pass
    // into Warn, both for native coverage and for a TUN route. Not connected comes before all of
    // this, even with a command error.
    expect_rows(
        "default-route-after-connect",
        {
            {"native coverage", nullptr, DiagnosticStatus::Pass, native},
            {"native coverage beats a limited view", kCommandError, DiagnosticStatus::Pass, native},
            {"TUN route", all_of({kNoNativeCoverage, kTunRouteV4}), DiagnosticStatus::Pass,
             "Effective default IPv4 route points to Pyrrox TUN after connection"},
            {"still on the baseline gateway", kNoNativeCoverage, DiagnosticStatus::Fail, physical},
            {"enforced and limited: status limited, message of the gateway", all_of({kNoNativeCoverage, kCommandError}),
             DiagnosticStatus::Limited, physical},
            {"no default routes", all_of({kNoNativeCoverage, set_after("/defaultRoutes", "-")}),
             DiagnosticStatus::Limited, limited},
            {"another gateway", all_of({kNoNativeCoverage, set_after("/defaultRoutes/0/nextHop", "\"192.168.1.1 \"")}),
             DiagnosticStatus::Fail, elsewhere},
            {"a tie goes to the earlier, physical route",
             all_of(
                 {kNoNativeCoverage,
                  set_after("/defaultRoutes/1", R"({"interfaceIndex": 30, "routeMetric": 0, "interfaceMetric": 25})")}),
             DiagnosticStatus::Fail, physical},
            {"native coverage without enforcement", kNotEnforced, DiagnosticStatus::Warn, unenforced},
            {"TUN route without enforcement", all_of({kNoNativeCoverage, kTunRouteV4, kNotEnforced}),
             DiagnosticStatus::Warn, unenforced},
            {"limited without enforcement", all_of({kNoNativeCoverage, kCommandError, kNotEnforced}),
             DiagnosticStatus::Limited, limited},
            {"not connected", all_of({kCommandError, kNotConnected}), DiagnosticStatus::Skipped,
             "Runtime is not connected; default route takeover check skipped"},
        });
}

TEST(TakeoverDefaultRoute, Ipv4DetailsReadALoneRouteObjectAndEveryRoute) {
    const auto tie = takeover_item(
        varied_input(all_of(
            {kNoNativeCoverage,
             set_after("/defaultRoutes/1", R"({"interfaceIndex": 30, "routeMetric": 0, "interfaceMetric": 25})")})),
        "default-route-after-connect");
    // The pair tells the chosen route from the whole list: a TUN route exists, but with equal
    // metrics the physical route stands earlier and wins, so effective is false and any is true.
    // Interface 12 below is the physical one; the TUN route would show 30.
    EXPECT_EQ(tie.details["effectiveDefaultRouteUsesTun"], false);
    EXPECT_EQ(tie.details["anyDefaultRouteUsesTun"], true);
    EXPECT_EQ(tie.details["effectiveDefaultRoute"]["interfaceIndex"], 12);

    // A single route may come as a bare object instead of an array and is then read as a list of
    // one. Its key starts with a capital here, so InterfaceAlias has to work like interfaceAlias.
    const auto lone = takeover_item(
        varied_input(all_of({kNoNativeCoverage, set_after("/defaultRoutes", R"({"InterfaceAlias": "Pyrrox TUN"})")})),
        "default-route-after-connect");
    EXPECT_EQ(lone.status, DiagnosticStatus::Pass);
    EXPECT_EQ(lone.details["defaultRoutes"], parsed(R"({"InterfaceAlias": "Pyrrox TUN"})"));
    EXPECT_EQ(lone.details["confidence"], "high");

    const auto limited =
        takeover_item(varied_input(all_of({kNoNativeCoverage, kCommandError})), "default-route-after-connect");
    // A limited view lowers the confidence from high to medium; the baseline values are reported
    // all the same.
    EXPECT_EQ(limited.details["confidence"], "medium");
    EXPECT_EQ(limited.details["baselineInterfaceIndex"], 12);
    EXPECT_EQ(limited.details["baselineNextHop"], "192.168.1.1");
}

// Two absent values prove nothing: without any session baseline, a route with
// neither index nor next hop does not "still point to the physical gateway".
TEST(TakeoverDefaultRoute, TheBaselineGatewayNeedsABaseline) {
    const auto unknown = takeover_item(
        varied_input(all_of({kNoNativeCoverage, set_runtime("/sessionBaseline", "-"),
                             set_after("/defaultRoutes", R"([{"interfaceAlias": "Ethernet", "routeMetric": 0}])")})),
        "default-route-after-connect");
    EXPECT_EQ(unknown.status, DiagnosticStatus::Fail);
    EXPECT_EQ(unknown.message,
              "Runtime says routes were applied, but the effective default IPv4 route does not point to Pyrrox TUN");
    EXPECT_EQ(unknown.details["effectiveDefaultRouteStillUsesBaselineGateway"], false);
    EXPECT_EQ(unknown.details["anyDefaultRouteStillUsesBaselineGateway"], false);

    // One known value is enough: index 7 equals index 7, and the next hop, absent on both sides,
    // does not stand in the way. Together with the case above this fixes the rule that at least
    // one value must be present and match.
    const auto index_only = takeover_item(
        varied_input(all_of({kNoNativeCoverage, set_runtime("/sessionBaseline", R"({"interfaceIndex": 7})"),
                             set_after("/defaultRoutes", R"([{"interfaceIndex": 7, "routeMetric": 0}])")})),
        "default-route-after-connect");
    EXPECT_EQ(
        index_only.message,
        "Runtime says routes were applied, but the effective default IPv4 route still points to the physical gateway");
    EXPECT_EQ(index_only.details["effectiveDefaultRouteStillUsesBaselineGateway"], true);
}

TEST(TakeoverDefaultRoute, Ipv6StatusAndMessageTables) {
    const std::string applied = "Effective default IPv6 route points to Pyrrox TUN after connection";
    // Session and mode come first: the rows for no connection and rule mode keep the verified
    // coverage of the fixture and are skipped all the same. Coverage passes next, even with no
    // enforcement flag, where the IPv4 check would warn. After that the rows need
    // kNoNativeCoverage: a missing route is skipped, and a limited view outranks even a TUN route.
    // The kernel name is compared with its case, so Sing-Box does not vouch for the auto-route and
    // the row ends Limited.
    expect_rows(
        "default-route-ipv6-after-connect",
        {
            {"native coverage", nullptr, DiagnosticStatus::Pass,
             "Kernel-owned IPv6 route ranges are verified without a redundant client default route"},
            {"native coverage without any enforcement flag", kNoIpv6Applied, DiagnosticStatus::Pass,
             "Kernel-owned IPv6 route ranges are verified without a redundant client default route"},
            {"not connected", kNotConnected, DiagnosticStatus::Skipped,
             "Runtime is not connected; IPv6 default route takeover check skipped"},
            {"rule mode", kRuleMode, DiagnosticStatus::Skipped,
             "IPv6 full route takeover is only required in global TUN mode"},
            {"no IPv6 default route", all_of({kNoNativeCoverage, set_after("/defaultRoutesV6", "[]")}),
             DiagnosticStatus::Skipped,
             "No IPv6 default route was present after connection; IPv6 takeover is not required"},
            {"limited view", all_of({kNoNativeCoverage, kTunRouteV6, kCommandError}), DiagnosticStatus::Limited,
             "Native route snapshot did not expose a reliable IPv6 default route after connection"},
            {"TUN route, flag applied", all_of({kNoNativeCoverage, kTunRouteV6}), DiagnosticStatus::Pass, applied},
            {"TUN route, kernel auto-route only",
             all_of({kNoNativeCoverage, kTunRouteV6, set_runtime("/enforcementState/ipv6RouteApplied", "false")}),
             DiagnosticStatus::Pass, applied},
            {"TUN route, kernel name in other case",
             all_of({kNoNativeCoverage, kTunRouteV6, set_runtime("/enforcementState/ipv6RouteApplied", "false"),
                     set_summary("/kernel", "\"Sing-Box\"")}),
             DiagnosticStatus::Limited,
             "Effective IPv6 route uses TUN, but route ownership metadata could not be fully verified"},
            {"physical route", kNoNativeCoverage, DiagnosticStatus::Fail,
             "IPv6 default route is present but does not point to Pyrrox TUN; browser traffic may bypass takeover"},
        });
    const auto fail = takeover_item(varied_input(kNoNativeCoverage), "default-route-ipv6-after-connect");
    EXPECT_EQ(fail.details["localIpv6TakeoverRequired"], true);
    EXPECT_EQ(
        fail.details["recommendation"],
        "Treat this as a local route takeover issue. Changing a node to IPv4 outbound does not remove the need to "
        "capture local IPv6 traffic in global TUN.");
    const auto skipped = takeover_item(varied_input(all_of({kNoNativeCoverage, set_after("/defaultRoutesV6", "[]")})),
                                       "default-route-ipv6-after-connect");
    EXPECT_EQ(skipped.details["reasonCategory"], "environment");
    EXPECT_EQ(skipped.details["confidence"], "medium");
}

TEST(TakeoverLocalIpv6Policy, NineRowsWithRowFiveBeforeRowSix) {
    // The three texts follow the status: fix goes with Fail, rerun with Limited, and keep with
    // Pass and Skipped.
    const std::string fix =
        "Fix route takeover: when global TUN is active, keep node outbound IPv4 if needed but route "
        "local IPv6 default traffic into Pyrrox TUN.";
    const std::string rerun =
        "Re-run diagnostics with native route snapshot available; do not infer that IPv4 node "
        "strategy disables local IPv6 takeover.";
    const std::string keep = "Keep local route takeover and node outbound IP strategy as separate policy decisions.";
    // The row type of expect_rows has no place for a recommendation, so this table adds one and
    // the loop below repeats the comparison of status and message.
    struct Row {
        CheckRow check;
        std::string recommendation;
    };
    // The fifth row matches two conditions: coverage is verified, but nothing applied IPv6
    // takeover. The failure has to be tested first, or the row would pass like the sixth; the
    // default-route check above does pass on the same variation. Of the two rows without evidence,
    // the one whose baseline lacks ipv6Checked is Limited: finding no route counts as proof only
    // when the baseline looked for one.
    const std::vector<Row> rows{
        {{"not connected", kNotConnected, DiagnosticStatus::Skipped,
          "Runtime is not connected; local IPv6 takeover policy check skipped"},
         keep},
        {{"rule mode", kRuleMode, DiagnosticStatus::Skipped,
          "Local IPv6 full takeover is only required in global TUN mode"},
         keep},
        {{"no evidence, baseline checked", kNoIpv6Evidence, DiagnosticStatus::Skipped,
          "No local IPv6 egress evidence was observed; IPv6 takeover is not required for this run"},
         keep},
        {{"no evidence, baseline unchecked",
          all_of({kNoIpv6Evidence, set_runtime("/sessionBaseline/ipv6Checked", "-")}), DiagnosticStatus::Limited,
          "Global TUN did not capture an IPv6 baseline, so local IPv6 takeover cannot be ruled in or out"},
         rerun},
        {{"verified coverage but no takeover applied", kNoIpv6Applied, DiagnosticStatus::Fail,
          "Local IPv6 egress is present but runtime did not apply IPv6 route takeover"},
         fix},
        {{"verified coverage", nullptr, DiagnosticStatus::Pass,
          "Kernel-owned IPv6 route ranges were verified against capture and exclusion policy"},
         keep},
        {{"limited view", all_of({kNoNativeCoverage, set_after("/error", "\"timeout\"")}), DiagnosticStatus::Limited,
          "Local IPv6 exists, but the native route snapshot is limited and cannot verify takeover"},
         rerun},
        {{"TUN route", all_of({kNoNativeCoverage, kTunRouteV6}), DiagnosticStatus::Pass,
          "Local IPv6 egress is present and the effective IPv6 default route is taken over by Pyrrox TUN"},
         keep},
        {{"physical route", kNoNativeCoverage, DiagnosticStatus::Fail,
          "Local IPv6 egress is present but the IPv6 default route is not fully taken over by Pyrrox TUN"},
         fix},
    };
    for (const Row& row : rows) {
        const auto item = takeover_item(varied_input(row.check.variation), "local-ipv6-takeover-policy");
        EXPECT_EQ(item.status, row.check.status) << row.check.what << ": " << item.message;
        EXPECT_EQ(item.message, row.check.message) << row.check.what;
        EXPECT_EQ(item.details["recommendation"], row.recommendation) << row.check.what;
    }
}

TEST(TakeoverLocalIpv6Policy, DetailsReportTheNodeStrategyBesideTheVerdict) {
    const auto item = takeover_item(varied_input(nullptr), "local-ipv6-takeover-policy");
    // Array equality depends on order, so the sources must be listed exactly this way. They are
    // the three that kNoIpv6Evidence empties.
    EXPECT_EQ(item.details["localIpv6Evidence"],
              parsed(R"(["nativeSnapshotAfter", "nativeSnapshotBefore", "sessionBaseline"])"));
    // The node goes out over IPv4 and takeover is still required: the strategy is reported but
    // does not soften the verdict.
    EXPECT_EQ(item.details["effectiveIpStrategy"], "ipv4");
    EXPECT_EQ(item.details["ipv4NodeStillRequiresLocalIpv6Takeover"], true);
    EXPECT_EQ(item.details["sessionBaselineHasIpv6Route"], true);
    EXPECT_EQ(item.details["nativeIpv6AutoRoute"], true);
    EXPECT_EQ(item.details["targetStrategyScope"], "proxied_destination_dns; not_node_endpoint_ip_selection");
    const auto unconnected = takeover_item(varied_input(kNotConnected), "local-ipv6-takeover-policy");
    // The same IPv6 evidence is present here, but without a session nothing has to be captured, so
    // required turns false.
    EXPECT_EQ(unconnected.details["localTakeoverRequired"], false);
    EXPECT_EQ(unconnected.details["reasonCategory"], "environment");
}

}  // namespace route_checks_test
}  // namespace pyrrox::diagnostic_checks::testing
