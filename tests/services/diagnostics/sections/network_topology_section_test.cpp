// The network topology section over the clean after-connect snapshot, varied
// one field per row: the default route competition (the TUN and virtual
// routes dropped, a candidate without index kept, the stable metric sort, the
// gap of 5), the adapter check's class apart from its status, the proxy
// environment's collection rules, and the absent snapshot.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/sections/network_topology_section.h"

namespace pyrrox::diagnostic_sections {
namespace network_topology_section_test {

using diagnostic_evaluation::testing::clean_after_snapshot;
using diagnostic_evaluation::testing::parsed;
using diagnostic_evaluation::testing::varied;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;

DiagnosticSection topology_of(json::Value snapshot) {
    RunnerInput input;
    input.system_snapshot_after = std::move(snapshot);
    return build_network_topology_section(input);
}

const DiagnosticCheckResult& check_named(const DiagnosticSection& section, const std::string& name) {
    for (const auto& item : section.items) {
        if (item.name == name) return item;
    }
    ADD_FAILURE() << "no check " << name;
    static const DiagnosticCheckResult none;
    return none;
}

std::string route(int index, int route_metric, int interface_metric) {
    return R"({"interfaceIndex": )" + std::to_string(index) + R"(, "routeMetric": )" + std::to_string(route_metric) +
           R"(, "interfaceMetric": )" + std::to_string(interface_metric) + "}";
}

TEST(NetworkTopologySection, FourChecksInOrderAndTheCleanRunPasses) {
    const DiagnosticSection section = topology_of(clean_after_snapshot());
    EXPECT_EQ(section.key, "network-topology");
    EXPECT_EQ(section.title, "Network Topology");
    std::vector<std::string> names;
    for (const auto& item : section.items) {
        names.push_back(item.name);
        EXPECT_EQ(item.status, DiagnosticStatus::Pass) << item.name << ": " << item.message;
        EXPECT_EQ(item.details.at("confidence"), "high") << item.name;
        EXPECT_EQ(item.details.at("evidenceSource"), "nativeWindowsApi") << item.name;
        EXPECT_TRUE(item.details.at("errorClass").is_null()) << item.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"active-network-adapters", "system-dns-servers",
                                               "default-route-competition", "proxy-environment"}));
    EXPECT_EQ(section.items[1].details.at("systemDnsServers"), parsed(R"(["192.168.1.1", "2001:db8:1::53"])"));
    EXPECT_EQ(section.items[2].details.at("reasonCategory"), "functional");
}

TEST(NetworkTopologySection, AnAbsentSnapshotWarnsAndSaysWhatItCouldNotSee) {
    const DiagnosticSection section = topology_of(nullptr);
    ASSERT_EQ(section.items.size(), 4u);
    const std::vector<DiagnosticStatus> statuses{DiagnosticStatus::Warn, DiagnosticStatus::Warn,
                                                 DiagnosticStatus::Limited, DiagnosticStatus::Limited};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(section.items[i].status, statuses[i]) << section.items[i].name;
        EXPECT_EQ(section.items[i].details.at("confidence"), "medium") << section.items[i].name;
    }
    EXPECT_EQ(section.items[0].message, "No active physical network adapter was visible in the native snapshot");
    EXPECT_EQ(section.items[0].details.at("activePhysicalCount"), 0u);
    EXPECT_EQ(section.items[0].details.at("virtualCompetitionObservationLimited"), false);
    EXPECT_TRUE(section.items[0].details.at("errorClass").is_null());
    EXPECT_EQ(section.items[1].details.at("errorClass"), "observability_limited");
    EXPECT_EQ(section.items[1].details.at("reasonCategory"), "observability");
    EXPECT_EQ(section.items[2].message, "No IPv4 default route candidates were visible in the native snapshot");
    EXPECT_TRUE(section.items[3].details.at("proxyEnvironment").is_null());
    EXPECT_EQ(section.items[3].details.at("collectionLimited"), true);
    EXPECT_EQ(section.items[3].details.at("hasProxy"), false);
    EXPECT_EQ(section.status, DiagnosticStatus::Warn);
}

TEST(NetworkTopologySection, CloseMetricsOutsideTheTunCompeteAndListEveryKeptCandidate) {
    // Ethernet is 12, the TUN 30; 40 is an active virtual adapter added below.
    const std::string virtual_adapter =
        R"([{"interfaceIndex": 30, "interfaceAlias": "Pyrrox TUN", "isPyrroxTun": true, "status": "Up"},
            {"interfaceIndex": 40, "interfaceAlias": "Other VPN", "status": "Up"}])";
    struct Case {
        const char* name;
        std::string candidates;
        bool competes;
        std::uint64_t diff;
        std::vector<std::uint64_t> order;  // interfaceIndex of the competing routes
    };
    const Case cases[] = {
        {"gap of 5", "[" + route(12, 10, 25) + "," + route(13, 0, 40) + "]", true, 5, {12, 13}},
        {"gap of 6", "[" + route(12, 10, 25) + "," + route(13, 0, 41) + "]", false, 0, {}},
        {"no metric keys", R"([{"interfaceIndex": 12}, {"interfaceIndex": 13}])", true, 0, {12, 13}},
        {"all three sorted", "[" + route(12, 50, 0) + "," + route(13, 10, 0) + "," + route(14, 12, 0) + "]", true, 2,
         {13, 14, 12}},
        {"stable on a tie", "[" + route(14, 5, 5) + "," + route(12, 0, 10) + "]", true, 0, {14, 12}},
        {"the TUN by alias", R"([{"interfaceIndex": 12, "routeMetric": 1},
            {"interfaceIndex": 99, "InterfaceAlias": "Pyrrox TUN", "routeMetric": 1}])", false, 0, {}},
        {"the TUN by index", "[" + route(12, 0, 1) + "," + route(30, 0, 1) + "]", false, 0, {}},
        {"a virtual adapter", "[" + route(12, 0, 1) + "," + route(40, 0, 1) + "]", false, 0, {}},
        {"one without index kept", "[" + route(12, 0, 1) + R"(, {"routeMetric": 3, "interfaceMetric": 0}])", true, 2,
         {12, 0}},
        {"a single candidate", "[" + route(12, 0, 1) + "]", false, 0, {}},
    };
    for (const Case& c : cases) {
        json::Value snapshot = varied(clean_after_snapshot(), "/defaultRouteCandidatesV4", c.candidates);
        snapshot = varied(snapshot, "/activeVirtualAdapters", virtual_adapter);
        const DiagnosticCheckResult check = check_named(topology_of(snapshot), "default-route-competition");
        EXPECT_EQ(check.status, c.competes ? DiagnosticStatus::Warn : DiagnosticStatus::Pass) << c.name;
        EXPECT_EQ(check.details.at("defaultRouteCandidatesV4"), parsed(c.candidates)) << c.name;
        if (!c.competes) {
            EXPECT_TRUE(check.details.at("metricDiff").is_null()) << c.name;
            EXPECT_EQ(check.details.at("competingRoutes"), json::Value::array()) << c.name;
            continue;
        }
        EXPECT_EQ(check.message, "Multiple non-TUN default route candidates have close effective metrics");
        EXPECT_EQ(check.details.at("errorClass"), "default_route_competition") << c.name;
        EXPECT_EQ(check.details.at("reasonCategory"), "environment") << c.name;
        EXPECT_EQ(check.details.at("metricDiff"), c.diff) << c.name;
        std::vector<std::uint64_t> order;
        for (const auto& r : check.details.at("competingRoutes")) order.push_back(r.value("interfaceIndex", 0u));
        EXPECT_EQ(order, c.order) << c.name;
    }
}

TEST(NetworkTopologySection, TheAdapterClassFollowsTheCompetitionWhateverThePhysicalAdapters) {
    // A VPN adapter carrying a default route competes.
    json::Value snapshot = varied(clean_after_snapshot(), "/activeVirtualAdapters",
                                  R"([{"interfaceIndex": 40, "interfaceAlias": "Other VPN", "status": "Up"}])");
    snapshot = varied(snapshot, "/defaultRoutes/-", route(40, 0, 5));
    const DiagnosticCheckResult competing = check_named(topology_of(snapshot), "active-network-adapters");
    EXPECT_EQ(competing.status, DiagnosticStatus::Warn);
    EXPECT_EQ(competing.message, "Other virtual adapters have observed routing or reported DNS configuration competition");
    EXPECT_EQ(competing.details.at("errorClass"), "virtual_adapter_conflict");
    EXPECT_EQ(competing.details.at("otherActiveVirtualCount"), 1u);

    snapshot = varied(snapshot, "/activePhysicalAdapters", "[]");
    snapshot = varied(snapshot, "/networkAdapters", "[]");
    const DiagnosticCheckResult missing = check_named(topology_of(snapshot), "active-network-adapters");
    EXPECT_EQ(missing.message, "No active physical network adapter was visible in the native snapshot");
    EXPECT_EQ(missing.details.at("errorClass"), "virtual_adapter_conflict");

    // Without default route lists the competition cannot be seen whole.
    json::Value limited = varied(clean_after_snapshot(), "/activeVirtualAdapters",
                                 R"([{"interfaceIndex": 40, "interfaceAlias": "Other VPN", "status": "Up"}])");
    limited = varied(limited, "/defaultRoutesV6", "-");
    const DiagnosticCheckResult incomplete = check_named(topology_of(limited), "active-network-adapters");
    EXPECT_EQ(incomplete.status, DiagnosticStatus::Limited);
    EXPECT_EQ(incomplete.details.at("errorClass"), "virtual_competition_observation_limited");
}

TEST(NetworkTopologySection, TheProxyEnvironmentIsLimitedBeforeItWarns) {
    struct Case {
        const char* pointer;
        const char* value;
        DiagnosticStatus status;
        bool has_proxy;
    };
    const Case cases[] = {
        {"/proxyEnvironment/winInet/enabled", "true", DiagnosticStatus::Warn, true},
        {"/proxyEnvironment/env/allProxyPresent", "true", DiagnosticStatus::Warn, true},
        {"/proxyEnvironment/winInet/collectionError", R"("")", DiagnosticStatus::Limited, false},
        {"/proxyEnvironment/winHttp/collectionError", R"("access denied")", DiagnosticStatus::Limited, false},
        {"/proxyEnvironment/collectionWarnings", R"(["registry read failed"])", DiagnosticStatus::Limited, false},
        {"/proxyEnvironment/collectionWarnings", "[]", DiagnosticStatus::Pass, false},
        {"/proxyEnvironment", "null", DiagnosticStatus::Pass, false},
        {"/proxyEnvironment", "-", DiagnosticStatus::Limited, false},
    };
    for (const Case& c : cases) {
        const DiagnosticCheckResult check =
            check_named(topology_of(varied(clean_after_snapshot(), c.pointer, c.value)), "proxy-environment");
        const std::string label = std::string(c.pointer) + " " + c.value;
        EXPECT_EQ(check.status, c.status) << label;
        EXPECT_EQ(check.details.at("hasProxy"), c.has_proxy) << label;
        const bool limited = c.status == DiagnosticStatus::Limited;
        EXPECT_EQ(check.details.at("collectionLimited"), limited) << label;
        EXPECT_EQ(check.details.at("confidence"), limited ? "medium" : "high") << label;
        EXPECT_EQ(check.details.at("reasonCategory"), limited ? "observability" : "environment") << label;
    }
    // Limited wins over a proxy that is set.
    json::Value both = varied(clean_after_snapshot(), "/proxyEnvironment/winInet/enabled", "true");
    both = varied(both, "/proxyEnvironment/winInet/collectionError", R"("")");
    const DiagnosticCheckResult check = check_named(topology_of(both), "proxy-environment");
    EXPECT_EQ(check.status, DiagnosticStatus::Limited);
    EXPECT_EQ(check.details.at("hasProxy"), true);
}

TEST(NetworkTopologySection, TheSourceDecidesTheConfidenceOfTheFirstThreeChecksOnly) {
    for (const auto& [source, confidence] : std::vector<std::pair<std::string, std::string>>{
             {R"("NATIVEWINDOWSAPI")", "high"}, {R"("powershell")", "medium"}, {"-", "medium"}}) {
        const DiagnosticSection section = topology_of(varied(clean_after_snapshot(), "/source", source));
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(section.items[i].details.at("confidence"), confidence) << source;
        EXPECT_EQ(section.items[3].details.at("confidence"), "high") << source;
    }
}

}  // namespace network_topology_section_test
}  // namespace pyrrox::diagnostic_sections
