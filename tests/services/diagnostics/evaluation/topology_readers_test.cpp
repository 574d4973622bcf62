// The network topology section's readers: routing rule flags, probe
// completion, virtual adapters, system DNS servers and ordered default route
// candidates.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/topology_readers.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"

namespace pyrrox::diagnostic_evaluation {
namespace topology_readers_test {

using testing::clean_after_snapshot;
using testing::parsed;
using testing::varied;

std::vector<std::string> aliases_of(const std::vector<json::Value>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.value("interfaceAlias", e.value("id", "?")));
    return out;
}

TEST(EvaluationTopology, ARoutingRuleFlagIsTheRulesStatsBooleanElseTheRuleChecksOne) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {R"({"routing":{"rulesStats":{"f":false},"ruleChecks":{"f":true}}})", false},
        {R"({"routing":{"rulesStats":{"f":"true"},"ruleChecks":{"f":true}}})", true},
        {R"({"routing":{"rulesStats":{"f":"true"}}})", std::nullopt},
        {R"({"routing":{"rulesStats":[],"ruleChecks":{"f":false}}})", false},
        {R"({"routing":{"ruleChecks":{"g":true}}})", std::nullopt},
        {R"({"routing":"rules"})", std::nullopt},
        {R"([{"routing":{"ruleChecks":{"f":true}}}])", std::nullopt},
    };
    for (const auto& [summary, expected] : cases) {
        diagnostic_model::RunnerInput input;
        input.sing_box_config_summary_after = parsed(summary);
        EXPECT_EQ(routing_rule_flag(input, "f"), expected) << summary;
    }
}

TEST(EvaluationTopology, AProbeCompletedWithAnAddressOrAnError) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"status":"ok","ip":"203.0.113.7"})", true},
        {R"({"status":"ERROR"})", true},
        {R"({"status":"ok","ip":"not an address"})", false},
        {R"({"status":"limited"})", false},
        {R"({"status":"error "})", false},
        {R"("error")", false},
    };
    for (const auto& [probe, expected] : cases) EXPECT_EQ(public_ip_probe_completed(parsed(probe)), expected) << probe;
}

TEST(EvaluationTopology, ActiveVirtualAdaptersAreTheListedOnesElseTheUpVirtualAdapters) {
    const json::Value fallback = varied(clean_after_snapshot(), "/activeVirtualAdapters", "[]");
    const std::pair<json::Value, std::vector<std::string>> cases[] = {
        {clean_after_snapshot(), {"Pyrrox TUN"}},
        {varied(clean_after_snapshot(), "/activeVirtualAdapters", R"([{"id":"down","status":"Down"}])"), {"down"}},
        {fallback, {"Pyrrox TUN"}},
        {varied(fallback, "/networkAdapters/2/status", R"("down")"), {}},
        {varied(fallback, "/networkAdapters/2/Status", "1"), {"Pyrrox TUN"}},
        {varied(fallback, "/networkAdapters/2/Status", R"("Down")"), {}},
        {varied(fallback, "/networkAdapters/2/isVirtual", R"("true")"), {}},
        {varied(fallback, "/networkAdapters/1/isVirtual", "true"), {"Ethernet", "Pyrrox TUN"}},
    };
    for (const auto& [snapshot, expected] : cases) {
        EXPECT_EQ(aliases_of(collect_active_virtual_adapters(snapshot)), expected) << snapshot.dump();
    }
}

TEST(EvaluationTopology, ExcludingLeavesOnlyOtherVirtualAdaptersInOrder) {
    const json::Value adapters = parsed(R"([
        {"interfaceAlias":"vEthernet WSL"},
        {"isPyrroxTun":true,"interfaceAlias":"Renamed"},
        {"Name":"Pyrrox TUN 2"},
        {"ifType":24,"interfaceAlias":"Loopback"},
        {"interfaceAlias":"Wintun Userspace Tunnel"}])");
    const std::vector<json::Value> list(adapters.begin(), adapters.end());
    EXPECT_EQ(aliases_of(exclude_app_tun_and_loopback_adapters(list)),
              (std::vector<std::string>{"vEthernet WSL", "Wintun Userspace Tunnel"}));
}

TEST(EvaluationTopology, SystemDnsServersAreTheListedTextsElseThePhysicalAdaptersSortedOnce) {
    const json::Value no_list = varied(clean_after_snapshot(), "/systemDnsServers", "[]");
    const json::Value two_physical = varied(varied(no_list, "/activePhysicalAdapters/0/dnsServers", R"(["10.0.0.53"])"),
                                            "/activePhysicalAdapters/1",
                                            R"({"dnsServers":["10.0.0.2","10.0.0.53",7]})");
    const std::pair<json::Value, std::vector<std::string>> cases[] = {
        {clean_after_snapshot(), {"192.168.1.1", "2001:db8:1::53"}},
        {varied(clean_after_snapshot(), "/systemDnsServers", R"(["9.9.9.9",1,"9.9.9.9"," 1.1.1.1"])"),
         {"9.9.9.9", "9.9.9.9", " 1.1.1.1"}},
        {two_physical, {"10.0.0.2", "10.0.0.53"}},
        {varied(two_physical, "/systemDnsServers", "[1,2]"), {"10.0.0.2", "10.0.0.53"}},
        {varied(two_physical, "/activePhysicalAdapters/1/dnsServers", R"("10.0.0.9")"), {"10.0.0.53"}},
        {varied(no_list, "/activePhysicalAdapters", "-"), {"192.168.1.1", "2001:db8:1::53"}},
        {parsed("null"), {}},
    };
    for (const auto& [snapshot, expected] : cases) EXPECT_EQ(collect_system_dns_servers(snapshot), expected);
}

TEST(EvaluationTopology, Ipv4CandidatesAreTheCandidateListElseTheDefaultRoutes) {
    const std::pair<json::Value, std::vector<std::string>> cases[] = {
        {clean_after_snapshot(), {"Ethernet"}},
        {varied(clean_after_snapshot(), "/defaultRouteCandidatesV4", R"({"id":"lone"})"), {"lone"}},
        {varied(clean_after_snapshot(), "/defaultRouteCandidatesV4", "[]"), {"Ethernet"}},
        {varied(varied(clean_after_snapshot(), "/defaultRouteCandidatesV4", "7"), "/defaultRoutes", "7"), {}},
    };
    for (const auto& [snapshot, expected] : cases) {
        EXPECT_EQ(aliases_of(default_route_candidates_v4(snapshot)), expected) << snapshot.dump();
    }
}

TEST(EvaluationTopology, RoutesSortStablyByTheirSaturatingMetric) {
    const json::Value rows = parsed(R"([
        {"id":"none"},
        {"id":"over-1","routeMetric":18446744073709551615,"interfaceMetric":5},
        {"id":"ten","routeMetric":5,"interfaceMetric":5},
        {"id":"over-2","RouteMetric":9223372036854775808,"InterfaceMetric":9223372036854775808},
        {"id":"ten-again","RouteMetric":10,"InterfaceMetric":0},
        {"id":"float","routeMetric":1.0,"interfaceMetric":0},
        {"id":"one","routeMetric":1,"interfaceMetric":0}])");
    std::vector<json::Value> routes(rows.begin(), rows.end());
    sort_routes_by_metric(routes);
    EXPECT_EQ(aliases_of(routes),
              (std::vector<std::string>{"one", "ten", "ten-again", "float", "none", "over-1", "over-2"}));
}

}  // namespace topology_readers_test
}  // namespace pyrrox::diagnostic_evaluation
