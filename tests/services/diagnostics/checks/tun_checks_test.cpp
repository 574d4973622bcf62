// "tun-adapter-after-connect" and "tun-mtu-observation": their first-match
// tables, the proxy-mode skip, and the MTU's generic 65535 report told apart
// from a real mismatch.
#include <gtest/gtest.h>

#include "services/diagnostics/checks/takeover_fixture.h"

namespace pyrrox::diagnostic_checks::testing {
namespace tun_checks_test {

const Variation kNoTunAdapter = set_after("/tunAdapters", "[]");
const Variation kWaitTimedOut = [](RunnerInput& in) { in.system_takeover_wait = parsed(R"({"status": "timeout"})"); };

TEST(TakeoverTunAdapter, FirstMatchingRowDecides) {
    const std::string up = "Pyrrox TUN adapter is up after connection";
    const std::string not_up = "Runtime says connected, but Pyrrox TUN adapter is not up";
    const std::string unreliable = "Native route snapshot did not expose a reliable TUN adapter view after connection";
    expect_rows("tun-adapter-after-connect",
                {
                    {"clean", nullptr, DiagnosticStatus::Pass, up},
                    {"status in capitals, wait timed out",
                     all_of({set_after("/tunAdapters/0/status", "\"UP\""), kWaitTimedOut}), DiagnosticStatus::Pass, up},
                    {"name from name when Name is no text",
                     all_of({set_after("/tunAdapters/0/Name", "5"), kWaitTimedOut}), DiagnosticStatus::Pass, up},
                    {"only the wait matched", kNoTunAdapter, DiagnosticStatus::Pass, up},
                    {"the wait's word is byte-exact",
                     all_of({kNoTunAdapter,
                             [](RunnerInput& in) { in.system_takeover_wait = parsed(R"({"status": "Matched"})"); }}),
                     DiagnosticStatus::Fail, not_up},
                    {"lower-case name is not the app's",
                     all_of({set_after("/tunAdapters/0/name", "\"pyrrox tun\""), kWaitTimedOut}),
                     DiagnosticStatus::Fail, not_up},
                    {"no adapter and no default routes",
                     all_of({kNoTunAdapter, kWaitTimedOut, set_after("/defaultRoutes", "-")}),
                     DiagnosticStatus::Limited, unreliable},
                    {"up beats an unreliable view", set_after("/commandErrors", "[\"x\"]"), DiagnosticStatus::Pass, up},
                    {"session active as text is not connected", set_runtime("/sessionActive", "\"true\""),
                     DiagnosticStatus::Skipped, "Runtime is not connected; TUN adapter check skipped"},
                });
}

TEST(TakeoverTunAdapter, AnUnreliableViewLowersConfidenceEvenWhenUp) {
    const auto item = takeover_item(varied_input(set_after("/commandErrors", "[\"x\"]")), "tun-adapter-after-connect");
    EXPECT_EQ(item.details["confidence"], "medium");
    EXPECT_EQ(item.details["reasonCategory"], "functional");
    EXPECT_EQ(item.details["commandErrors"], parsed("[\"x\"]"));
}

// A proxy-mode connection has no TUN adapter and takes over no route, though
// the runtime marks its routes applied: both checks are skipped, and no item
// of the section fails.
TEST(TakeoverTunAdapter, ProxyModeSkipsTheAdapterAndTheDefaultRoute) {
    auto input = varied_input(all_of({kNoTunAdapter, kWaitTimedOut, set_runtime("/proxyType", "\"proxy\""),
                                      set_after("/activeVirtualAdapters", "[]"), set_after("/nativeTunNetwork", "-")}));
    const auto item = takeover_item(input, "tun-adapter-after-connect");
    EXPECT_EQ(item.status, DiagnosticStatus::Skipped);
    EXPECT_EQ(item.message, "Pyrrox TUN adapter is only required in TUN mode");
    EXPECT_EQ(item.details["reasonCategory"], "environment");
    EXPECT_EQ(item.details["confidence"], "high");
    const auto route = takeover_item(input, "default-route-after-connect");
    EXPECT_EQ(route.status, DiagnosticStatus::Skipped);
    EXPECT_EQ(route.message, "Default route takeover is only required in TUN mode");
    EXPECT_EQ(route.details["reasonCategory"], "environment");
    const auto section = build_system_network_takeover_section(input);
    EXPECT_NE(section.status, DiagnosticStatus::Fail);
    // The same snapshot in TUN mode fails both.
    const auto tun = varied_input(all_of({kNoTunAdapter, kWaitTimedOut, set_after("/nativeTunNetwork", "-")}));
    EXPECT_EQ(takeover_item(tun, "tun-adapter-after-connect").status, DiagnosticStatus::Fail);
    EXPECT_EQ(takeover_item(tun, "default-route-after-connect").status, DiagnosticStatus::Fail);
}

TEST(TakeoverTunMtu, StatusAndMessageAreChosenApart) {
    const std::string matches =
        "Configured Kernel TUN MTU matches the observed Pyrrox TUN adapter; physical adapter MTU is reported "
        "separately";
    const std::string mismatch = "Configured Kernel TUN MTU does not match the observed Pyrrox TUN adapter MTU";
    const std::string generic =
        "Windows reported a generic virtual-adapter MTU; configured Kernel TUN MTU cannot be validated against that "
        "value";
    const std::string incomplete =
        "MTU evidence is incomplete; configuration, Pyrrox TUN, or active physical adapter MTU could not be fully "
        "observed";
    const Variation no_summary = [](RunnerInput& in) { in.sing_box_config_summary_after = nullptr; };
    expect_rows(
        "tun-mtu-observation",
        {
            {"clean", nullptr, DiagnosticStatus::Pass, matches},
            {"real mismatch", set_after("/tunAdapters/0/mtu", "1280"), DiagnosticStatus::Warn, mismatch},
            {"65535 against 1400 is no mismatch", set_after("/tunAdapters/0/mtu", "65535"), DiagnosticStatus::Limited,
             generic},
            {"65535 on both sides passes with the generic message",
             all_of({set_after("/tunAdapters/0/mtu", "65535"), set_summary("/inbounds/1/mtu", "65535")}),
             DiagnosticStatus::Pass, generic},
            {"no physical MTU", set_after("/activePhysicalAdapters/0/mtu", "-"), DiagnosticStatus::Limited, incomplete},
            {"tag folded, default used past a zero text",
             all_of({set_summary("/inbounds/1/tag", "\"TUN-IN\""), set_summary("/inbounds/1/mtu", "-"),
                     set_summary("/inbounds/1/tunMtu", "\"0\""), set_after("/tunAdapters/0/mtu", "9000")}),
             DiagnosticStatus::Pass, matches},
            {"digit text counts", all_of({set_summary("/inbounds/1/mtu", "\" 1400 \"")}), DiagnosticStatus::Pass,
             matches},
            {"nothing configured or observed, connected", all_of({no_summary, kNoTunAdapter}),
             DiagnosticStatus::Limited, incomplete},
            {"nothing configured or observed, not connected",
             all_of({no_summary, kNoTunAdapter, set_runtime("/sessionActive", "false")}), DiagnosticStatus::Skipped,
             "Runtime is not connected and no configured or observed Pyrrox TUN MTU was available"},
        });
}

TEST(TakeoverTunMtu, DetailsKeepEveryObservationApart) {
    auto input = varied_input(all_of({set_summary("/inbounds/1/mtu", "-"), set_summary("/inbounds/1/tunMtu", "9000"),
                                      set_after("/tunAdapters",
                                                R"([{"name": "Pyrrox TUN", "status": "up", "mtu": 1280},
                                                    {"name": "Other", "mtu": 1500},
                                                    {"name": "Pyrrox TUN 2", "Mtu": 9000}])"),
                                      set_after("/activePhysicalAdapters/0/interfaceIndex", "\"12\""),
                                      set_after("/activePhysicalAdapters/0/ifIndex", "13")}));
    const auto item = takeover_item(input, "tun-mtu-observation");
    EXPECT_EQ(item.status, DiagnosticStatus::Warn);
    EXPECT_EQ(item.details["configuredTunMtu"], 9000);
    EXPECT_EQ(item.details["configuredTunMtuSource"], "explicit");
    EXPECT_EQ(item.details["defaultTunMtu"], 9000);
    EXPECT_EQ(item.details["actualPyrroxTunMtu"], 1280);
    EXPECT_EQ(item.details["actualPyrroxTunMtuValues"], parsed("[1280, 9000]"));
    EXPECT_EQ(item.details["pyrroxTunAdapters"].size(), 2u);
    EXPECT_EQ(item.details["actualPyrroxTunMtuSemantics"], "concrete_adapter_report");
    // A digit text is no index; the next key that holds a number is taken.
    EXPECT_EQ(item.details["activePhysicalAdapterMtus"],
              parsed(R"([{"interfaceIndex": 13, "interfaceAlias": "Ethernet", "mtu": 1500}])"));
    EXPECT_EQ(item.details["physicalMtuDiffersFromTun"], true);
    EXPECT_EQ(item.details["errorClass"], "tun_mtu_mismatch");
    EXPECT_EQ(item.details["reasonCategory"], "functional");
    EXPECT_EQ(item.details["confidence"], "high");
    EXPECT_EQ(item.details["evidenceSource"], "xrayConfig+nativeWindowsApi");

    const auto generic = takeover_item(varied_input(set_after("/tunAdapters/0/mtu", "65535")), "tun-mtu-observation");
    EXPECT_EQ(generic.details["configTunMtuMatchesActual"], false);
    EXPECT_EQ(generic.details["configTunMtuMismatchActionable"], false);
    EXPECT_EQ(generic.details["actualPyrroxTunMtuSemantics"], "generic_virtual_adapter_report");
    EXPECT_EQ(generic.details["errorClass"], "observability_limited");

    const auto none = takeover_item(varied_input([](RunnerInput& in) { in.sing_box_config_summary_after = nullptr; }),
                                    "tun-mtu-observation");
    EXPECT_EQ(none.details["configuredTunMtuSource"], "missing");
    EXPECT_EQ(none.details["configTunMtuMatchesActual"], nullptr);
    EXPECT_EQ(none.details["confidence"], "medium");
}

}  // namespace tun_checks_test
}  // namespace pyrrox::diagnostic_checks::testing
