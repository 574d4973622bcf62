// The self check over a finished report's text and JSON forms.
#include "services/diagnostics/report/self_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/diagnostics/report/report_text.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_report {
namespace {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using json::Value;
using Findings = std::vector<std::string>;

const std::string kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

TEST(SensitiveTextMarkers, SchemesInAnyCaseAndWholeUuidRuns) {
    const std::pair<std::string, Findings> cases[] = {
        {"", {}},
        {"clean text https://example.com/a", {}},
        {"dial vless://x", {"ss://", "vless://"}},
        {"only trojan://x", {"trojan://"}},
        {"VLESS://x and Vmess://y", {"ss://", "vless://", "vmess://"}},
        {"tuic://a HYSTERIA2://b hysteria://c SSR://d", {"hysteria2://", "hysteria://", "ssr://", "tuic://"}},
        {"ss://a ss://b", {"ss://"}},
        {"ss:/ /x ss: //x", {}},
        {kUuid, {"uuid-like-value"}},
        {"B831381D-6324-4D53-AD4F-8CDA48B30811", {"uuid-like-value"}},
        {"\"" + kUuid + "\"", {"uuid-like-value"}},  // the quotes of a JSON string end the run
        {"0123456789-abcdef-0123456789-abcd-ef", {"uuid-like-value"}},  // any layout of four hyphens
        {"b831381d-6324-4d53-ad4f8cda48b308110", {}},                   // three hyphens
        {"b831381d-6324-4d53-ad4f-8cda-8b30811", {}},                   // five
        {"b831381d63244d53ad4f8cda48b30811", {}},
        {std::string(64, 'a'), {}},  // a SHA-256 digest
        {kUuid + "0", {}},
        {"-" + kUuid, {}},
        {"x" + kUuid + "\xC3\xA9 vless://", {"ss://", "uuid-like-value", "vless://"}},
        // The separator percent-encoded once or twice, as the redaction knows it.
        {"a=vless%3A%2F%2Fx", {"ss://", "vless://"}},
        {"a=Trojan%253a%252F%252Fx", {"trojan://"}},
        {"100%3A%2F", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(find_sensitive_text_markers(text), expected) << text;
}

DiagnosticReport report_with(std::string message, Value details, Value payload = Value::object()) {
    DiagnosticReport report;
    report.report_id = "r-1";
    report.generated_at = "2025-03-04T05:06:07+00:00";
    report.app_version = "1.2.3";
    report.platform = "windows";
    report.redaction_policy = "default";
    report.upload_ready_payload = std::move(payload);
    DiagnosticSection section;
    section.key = "environment";
    section.title = "Environment";
    section.items.push_back(DiagnosticCheckResult::make("os", DiagnosticStatus::Pass, std::move(message),
                                                        std::move(details)));
    report.sections.push_back(std::move(section));
    return report;
}

Findings findings_of(const DiagnosticSection& section) {
    Findings out;
    for (const auto& f : section.items.at(0).details.at("findings")) out.push_back(f.get<std::string>());
    return out;
}

TEST(ReportSelfCheck, ACleanReportPasses) {
    testing::FakeTime time;
    const DiagnosticReport report = report_with("Windows 11", Value{{"build", 22631}});
    const DiagnosticSection section = finalize_diagnostic_report(report, time);
    EXPECT_EQ(section.key, "report-self-check");
    EXPECT_EQ(section.title, "Report Self Check");
    EXPECT_EQ(section.status, DiagnosticStatus::Pass);
    ASSERT_EQ(section.items.size(), 1u);
    const DiagnosticCheckResult& item = section.items[0];
    EXPECT_EQ(item.name, "redaction-self-check");
    EXPECT_EQ(item.status, DiagnosticStatus::Pass);
    EXPECT_EQ(item.message, "Rendered report and JSON payload passed sensitive-material self-check");
    EXPECT_EQ(item.details.at("findings"), Value::array());
    EXPECT_EQ(item.details.size(), 3u);
}

TEST(ReportSelfCheck, ALeakInEitherFormFailsTheReport) {
    testing::FakeTime time;
    struct Leak {
        DiagnosticReport report;
        Findings findings;
    };
    const Leak leaks[] = {
        // In both forms: listed once.
        {report_with("dial failed: VLESS://abc", nullptr), {"ss://", "vless://"}},
        {report_with("ok", Value{{"note", "tuic://h:1"}}), {"tuic://"}},
        {report_with("ok", Value{{"id", kUuid}}), {"uuid-like-value"}},
        // Only the JSON form carries the upload payload.
        {report_with("ok", nullptr, Value{{"link", "trojan://p@h:443"}}), {"trojan://"}},
        {report_with("ok", nullptr, Value{{"ids", {kUuid}}}), {"uuid-like-value"}},
    };
    for (const auto& [report, expected] : leaks) {
        const DiagnosticSection section = finalize_diagnostic_report(report, time);
        EXPECT_EQ(findings_of(section), expected);
        EXPECT_EQ(section.status, DiagnosticStatus::Fail);
        EXPECT_EQ(section.items.at(0).status, DiagnosticStatus::Fail);
        EXPECT_EQ(section.items.at(0).message,
                  "Rendered report or JSON payload still contains sensitive-looking material");
        // Put first, it turns the report's summary to fail.
        std::vector<DiagnosticSection> sections{section};
        sections.insert(sections.end(), report.sections.begin(), report.sections.end());
        EXPECT_EQ(diagnostic_model::roll_up_sections(sections), DiagnosticStatus::Fail);
    }
    // The payload is no part of the text the user reads.
    const DiagnosticReport payload_only = report_with("ok", nullptr, Value{{"link", "trojan://p@h:443"}});
    EXPECT_EQ(render_diagnostic_report_with_tcp_evidence(payload_only).find("trojan"), std::string::npos);
}

// The run's node in every form its record gives: its UUID in both modes, its
// host and address in the default mode.
TEST(ReportSelfCheck, WhatOfTheRunsNodeAFormStillHoldsFailsIt) {
    testing::FakeTime time;
    diagnostic_redaction::NodeIdentity node;
    node.uuids = {kUuid};
    node.hosts = {"edge.example.net"};
    node.addresses = {"203.0.113.7"};
    node.local_addresses = {"2001:db8:77::23"};
    const std::string bare = "b831381d63244d53ad4f8cda48b30811";
    struct Leak {
        DiagnosticReport report;
        bool debug;
        Findings findings;
    };
    const Leak leaks[] = {
        {report_with("node " + bare, nullptr), false, {"node-uuid"}},
        {report_with("node " + bare, nullptr), true, {"node-uuid"}},
        {report_with("ok", nullptr, Value{{"name", "HK EDGE.example.NET"}}), false, {"node-server-host"}},
        {report_with("ok", Value{{"at", "[203.0.113.7]:443"}}), false, {"node-address"}},
        {report_with("ok", Value{{"at", "203.0.113.7 edge.example.net"}}), true, {}},
        // Any other address is found on the check's own terms; a host that
        // is not the node's is none. The node's and the machine's addresses
        // are found by value wherever they stand, also as the start of a
        // longer number.
        {report_with("ok", Value{{"at", "203.0.113.70 myedge.example.net"}}), false, {"ip-address", "node-address"}},
        {report_with("ok", Value{{"at", "203.0.113.81 myedge.example.net"}}), false, {"ip-address"}},
        {report_with("ok", Value{{"at", "myedge.example.net at 127.0.0.1:22109"}}), false, {}},
        {report_with("ok", Value{{"at", "ip:2001:db8:77::23"}}), false, {"local-address"}},
        // The machine's own address, in the default mode only.
        {report_with("ok", Value{{"signature", "ipv6|12|Ethernet|2001:DB8:77::23|fe80::1|64"}}), false,
         {"ip-address", "local-address"}},
        {report_with("ok", Value{{"signature", "ipv6|12|Ethernet|2001:db8:77::23|fe80::1|64"}}), true, {}},
        {report_with("ok", Value{{"at", "2001:db8:77::230"}}), false, {"ip-address", "local-address"}},
        {report_with("ok", Value{{"at", "2001:db8:77::24"}}), false, {"ip-address"}},
    };
    for (const auto& [report, debug, expected] : leaks) {
        const DiagnosticSection section = finalize_diagnostic_report(report, time, node, debug);
        EXPECT_EQ(findings_of(section), expected) << report.serialize();
        EXPECT_EQ(section.status, expected.empty() ? DiagnosticStatus::Pass : DiagnosticStatus::Fail);
    }
}

TEST(ReportSelfCheck, LengthsAreBytesOfBothForms) {
    testing::FakeTime time;
    const DiagnosticReport ascii = report_with("cafe", Value{{"n", 1}});
    const DiagnosticReport accented = report_with("caf\xC3\xA9", Value{{"n", 1}});  // one character, two bytes
    const Value a = finalize_diagnostic_report(ascii, time).items.at(0).details;
    const Value b = finalize_diagnostic_report(accented, time).items.at(0).details;
    EXPECT_EQ(a.at("textLength").get<std::size_t>(), render_diagnostic_report_with_tcp_evidence(ascii).size());
    EXPECT_EQ(a.at("jsonLength").get<std::size_t>(), ascii.serialize().size());
    EXPECT_EQ(b.at("textLength").get<std::size_t>(), a.at("textLength").get<std::size_t>() + 1);
    EXPECT_EQ(b.at("jsonLength").get<std::size_t>(), a.at("jsonLength").get<std::size_t>() + 1);
    // The JSON form scanned is the compact one in declared order, "/" as it is.
    EXPECT_TRUE(ascii.serialize().starts_with("{\"reportId\":\"r-1\",\"generatedAt\""));
}

}  // namespace
}  // namespace pyrrox::diagnostic_report
