// The traffic-target DNS section: the status following `captured` while the
// message follows the counts, the annotations, the scan-window flag, the
// node-connect state chosen for the exclusions, and the top list's limit.
#include "services/diagnostics/sections/traffic_target_dns_section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/log_evidence/launch_report_fixture.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_sections {
namespace traffic_target_dns_section_test {

using diagnostic_log_evidence::testing::LaunchReport;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;

constexpr const char* kResolveLine =
    "2025/03/14 10:22:35 [Info] app/dns: domain video.example will use DNS in order: [DOH//1.1.1.1 localhost]";
constexpr const char* kResolveErrorLine =
    "2025/03/14 10:22:39 [Warning] app/dns: failed to lookup nohost.example > no such host";

std::string route_line(const std::string& host, int second = 1) {
    return "2025/03/14 10:00:0" + std::to_string(second) + " from 127.0.0.1:5000 accepted tcp:" + host +
           ":443 [socks -> proxy]";
}

Value annotation_of(const DiagnosticCheckResult& check) {
    return Value{{"reasonCategory", check.details["reasonCategory"]},
                 {"confidence", check.details["confidence"]},
                 {"evidenceSource", check.details["evidenceSource"]}};
}

Value annotation(const char* reason, const char* confidence) {
    return Value{{"reasonCategory", reason}, {"confidence", confidence}, {"evidenceSource", "xrayDiagnosticLogs"}};
}

RunnerInput with_logs(Value logs) {
    RunnerInput input;
    input.sing_box_diagnostic_logs = std::move(logs);
    return input;
}

TEST(TrafficTargetDnsSection, ANullReportLimitsBothAndStillNamesTheExclusions) {
    FakeTime time;
    RunnerInput input;
    input.final_runtime = *json::parse(R"({"nodeConnectState": {"server": "x"}})");
    input.after_runtime = *json::parse(R"({"nodeConnectState": {"domain": "node.test", "pinnedEndpointIp": 7}})");
    const DiagnosticSection section = build_traffic_target_dns_section(input, time);
    EXPECT_EQ(section.key, "traffic-target-dns-diagnostics");
    EXPECT_EQ(section.title, "Traffic Target DNS Diagnostics");
    ASSERT_EQ(section.items.size(), 2u);
    const DiagnosticCheckResult& resolve = section.items[0];
    const DiagnosticCheckResult& route = section.items[1];
    EXPECT_EQ(resolve.name, "trafficTargetDns.resolve");
    EXPECT_EQ(resolve.status, DiagnosticStatus::Limited);
    EXPECT_EQ(resolve.message, "No ordinary target DNS-like samples were visible in the captured Kernel log window");
    EXPECT_EQ(annotation_of(resolve), annotation("observability", "low"));
    EXPECT_EQ(resolve.details, *json::parse(R"({"captured": false, "tailWindowLimited": false,
        "resolveSampleCount": 0, "resolveErrorLikeCount": 0, "ordinaryDomainTop": [], "ordinaryIpTop": [],
        "samples": [], "errorSamples": [], "excludedNodeConnectDomain": "node.test",
        "excludedPinnedEndpointIp": null, "excludedNodeConnectHits": 0,
        "note": "These samples are ordinary traffic targets. They must not be used as evidence for node-connect DNS isolation.",
        "reasonCategory": "observability", "confidence": "low", "evidenceSource": "xrayDiagnosticLogs"})"));
    EXPECT_EQ(route.name, "trafficTargetDns.route");
    EXPECT_EQ(route.status, DiagnosticStatus::Limited);
    EXPECT_EQ(route.message, "No ordinary target route samples were visible in the captured Kernel log window");
    EXPECT_EQ(route.details, *json::parse(R"({"captured": false, "tailWindowLimited": false,
        "routeSampleCount": 0, "proxyRouteCount": 0, "directRouteCount": 0, "blockedRouteCount": 0,
        "errorLikeCount": 0, "resolveErrorLikeCount": 0, "firstObservedAt": null, "lastObservedAt": null,
        "samples": [], "errorSamples": [], "excludedNodeConnectDomain": "node.test",
        "excludedPinnedEndpointIp": null, "excludedNodeConnectHits": 0,
        "note": "These route samples describe user traffic targets and outlet/runtime behavior, not the node connection domain. Resolve-only errors are reported separately and are excluded from errorLikeCount.",
        "reasonCategory": "observability", "confidence": "medium", "evidenceSource": "xrayDiagnosticLogs"})"));
}

TEST(TrafficTargetDnsSection, TheStatusFollowsCapturedTheMessageTheCounts) {
    const struct {
        bool captured;
        std::vector<std::string> lines;
        DiagnosticStatus resolve_status;
        const char* resolve_message;
        Value resolve_annotation;
        DiagnosticStatus route_status;
        const char* route_message;
        Value route_annotation;
    } rows[] = {
        {true,
         {kResolveLine},
         DiagnosticStatus::Pass,
         "Ordinary target DNS-like samples were captured separately from node-connect DNS",
         annotation("observability", "medium"),
         DiagnosticStatus::Limited,
         "No ordinary target route samples were visible in the captured Kernel log window",
         annotation("observability", "medium")},
        {true,
         {kResolveLine, kResolveErrorLine, route_line("a.example")},
         DiagnosticStatus::Warn,
         "Ordinary target DNS-like samples include lookup/timeout/failure-like patterns",
         annotation("runtime", "high"),
         DiagnosticStatus::Pass,
         "Ordinary target route samples were captured separately from node-connect route protection",
         annotation("observability", "high")},
        {false,
         {kResolveErrorLine, route_line("a.example")},
         DiagnosticStatus::Limited,
         "Ordinary target DNS-like samples include lookup/timeout/failure-like patterns",
         annotation("runtime", "high"),
         DiagnosticStatus::Limited,
         "Ordinary target route samples were captured separately from node-connect route protection",
         annotation("observability", "high")},
        {true,
         {route_line("a.example") + " > connection reset by peer"},
         DiagnosticStatus::Limited,
         "No ordinary target DNS-like samples were visible in the captured Kernel log window",
         annotation("observability", "medium"),
         DiagnosticStatus::Warn,
         "Ordinary target route samples include reset/timeout/failure-like patterns",
         annotation("runtime", "high")},
    };
    FakeTime time;
    for (const auto& row : rows) {
        LaunchReport logs;
        logs.lines("", "access", "tail", row.lines);
        logs.report["captured"] = row.captured;
        const DiagnosticSection section = build_traffic_target_dns_section(with_logs(logs.report), time);
        SCOPED_TRACE(logs.report.dump());
        const DiagnosticCheckResult& resolve = section.items[0];
        const DiagnosticCheckResult& route = section.items[1];
        EXPECT_EQ(resolve.status, row.resolve_status);
        EXPECT_EQ(resolve.message, row.resolve_message);
        EXPECT_EQ(annotation_of(resolve), row.resolve_annotation);
        EXPECT_EQ(route.status, row.route_status);
        EXPECT_EQ(route.message, row.route_message);
        EXPECT_EQ(annotation_of(route), row.route_annotation);
        EXPECT_EQ(resolve.details["captured"], row.captured);
        EXPECT_EQ(route.details["resolveErrorLikeCount"], resolve.details["resolveErrorLikeCount"]);
    }
}

TEST(TrafficTargetDnsSection, TheScanWindowFlagFromAnySource) {
    FakeTime time;
    for (const char* source : {"access", "error", "process"}) {
        LaunchReport logs;
        logs.report["captured"] = true;
        logs.source("", source)["truncatedBytes"] = 10;
        logs.lines("", "access", "tail", {route_line("a.example")});
        const DiagnosticSection section = build_traffic_target_dns_section(with_logs(logs.report), time);
        EXPECT_EQ(section.items[0].details["tailWindowLimited"], true) << source;
        EXPECT_EQ(section.items[1].details["tailWindowLimited"], true) << source;
    }
    LaunchReport whole;
    whole.lines("", "access", "tail", {route_line("a.example")});
    EXPECT_EQ(build_traffic_target_dns_section(with_logs(whole.report), time).items[1].details["tailWindowLimited"],
              false);
}

TEST(TrafficTargetDnsSection, TheExclusionsComeFromTheChosenNodeConnectState) {
    LaunchReport logs;
    logs.report["captured"] = true;
    logs.lines("", "access", "tail", {route_line("node.test", 1), route_line("a.example", 2)});
    const struct {
        const char* final_state;
        const char* after_state;
        Value domain;
        std::uint64_t hits;
    } rows[] = {
        {R"({"pinnedEndpointIp": "203.0.113.9"})", R"({"domain": "node.test"})", nullptr, 0},
        {R"({"server": "node"})", R"({"domain": "node.test"})", "node.test", 1},
        {"null", R"({"domain": "node.test"})", "node.test", 1},
        {R"({"domain": "node.test"})", "null", "node.test", 1},
    };
    FakeTime time;
    for (const auto& row : rows) {
        RunnerInput input = with_logs(logs.report);
        input.final_runtime = Value{{"nodeConnectState", *json::parse(row.final_state)}};
        input.after_runtime = Value{{"nodeConnectState", *json::parse(row.after_state)}};
        const DiagnosticSection section = build_traffic_target_dns_section(input, time);
        for (const DiagnosticCheckResult& check : section.items) {
            EXPECT_EQ(check.details["excludedNodeConnectDomain"], row.domain) << row.final_state;
            EXPECT_EQ(check.details["excludedNodeConnectHits"], row.hits) << row.final_state;
        }
        EXPECT_EQ(section.items[1].details["routeSampleCount"], 2 - row.hits) << row.final_state;
    }
}

TEST(TrafficTargetDnsSection, SeventeenOrdinaryDomainsListSixteen) {
    LaunchReport logs;
    logs.report["captured"] = true;
    std::vector<std::string> lines;
    for (int i = 0; i < 17; ++i) lines.push_back(route_line("h" + std::to_string(10 + i) + ".example"));
    lines.push_back(route_line("h26.example", 2));  // the last one twice: first in the list
    logs.lines("", "access", "tail", lines);
    FakeTime time;
    const DiagnosticSection section = build_traffic_target_dns_section(with_logs(logs.report), time);
    const Value& top = section.items[0].details["ordinaryDomainTop"];
    ASSERT_EQ(top.size(), 16u);
    EXPECT_EQ(top[0], (Value{{"value", "h26.example"}, {"count", 2}}));
    EXPECT_EQ(top[15]["value"], "h24.example");
}

}  // namespace traffic_target_dns_section_test
}  // namespace pyrrox::diagnostic_sections
