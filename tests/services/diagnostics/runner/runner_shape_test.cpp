// The report a run assembles, with the files kept in memory: its sections and
// their order, the stand-ins, the redaction mode, the redacted copy and the
// self check's place in the summary.
#include "services/diagnostics/runner/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "runner_fixture.h"
#include "services/diagnostics/report/report_file_cause.h"
#include "services/diagnostics/runner/not_built_section.h"
#include "services/diagnostics/runner/report_redaction.h"
#include "services/diagnostics/runner/run_stop.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_runner {
namespace {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;
using pyrrox::testing::TempMachine;
using testing::fixture_document;
using testing::fixture_input;
using testing::input_from;
using testing::memory_services;
using testing::MemoryFiles;

DiagnosticReport run(RunnerInput input, const RunnerServices& services) {
    auto report = run_diagnostic_runner(std::move(input), services);
    if (!report) ADD_FAILURE() << report.error();
    return report ? std::move(*report) : DiagnosticReport{};
}

// The smallest document the reader takes: the required members only.
RunnerInput minimal_input(Value options) {
    Value document = Value::object();
    for (const char* key : {"appVersion", "platform", "generatedAt"}) document[key] = "";
    for (const char* key : {"beforeRuntime", "afterRuntime", "finalRuntime", "settings", "dnsDebugBefore",
                            "dnsDebugAfter", "proxyDiagnosticsBefore", "proxyDiagnosticsAfter", "trafficBefore",
                            "trafficAfter", "connectionAttemptResult", "recoveryResult"}) {
        document[key] = nullptr;
    }
    document["options"] = std::move(options);
    document["temporaryConnectionUsed"] = false;
    return input_from(std::move(document));
}

TEST(DiagnosticRunnerTable, KeysAndTitlesInReportOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"environment", "Environment"},
        {"tcp-only-evidence", "TCP-Only / M7 Evidence"},
        {"api", "API Diagnostics"},
        {"node", "Current Node"},
        {"runtime", "TUN / DNS / Takeover"},
        {"runtime-attempt-trace", "Runtime Attempt Trace"},
        {"process-launch-audit", "External Process Launch Audit"},
        {"rules", "Routing Rules"},
        {"kernel-config", "Kernel Config Summary"},
        {"network-topology", "Network Topology"},
        {"dns-path", "DNS Path"},
        {"kernel-diagnostic-logs", "Kernel Diagnostic Logs"},
        {"node-connect-dns-diagnostics", "Node Connect DNS Diagnostics"},
        {"traffic-target-dns-diagnostics", "Traffic Target DNS Diagnostics"},
        {"media-stream-diagnostics", "Media Stream Diagnostics"},
        {"media-ab-test", "Media Endpoint A/B Test"},
        {"tcp-throughput-comparison", "TCP Throughput Comparison"},
        {"rule-verification", "Rule Verification"},
        {"connectivity", "Reachability Probes"},
        {"traffic", "Traffic Counters"},
        {"media-performance", "Media Performance Diagnostics"},
        {"system", "System Network Takeover"},
        {"public-ip", "Public IP Verification"},
        {"recovery", "Recovery"},
    };
    FakeTime time;
    const auto table = runner_section_table(time, testing::fixture_network());
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].key, expected[i].first) << i;
        EXPECT_EQ(table[i].title, expected[i].second) << i;
    }
}

TEST(DiagnosticRunnerTable, AStandInSaysItIsNotBuiltAndIsLimited) {
    FakeTime time;
    const DiagnosticSection section = not_built_section("traffic", "Traffic Counters", time);
    ASSERT_EQ(section.items.size(), 1u);
    const DiagnosticCheckResult& check = section.items[0];
    EXPECT_EQ(check.name, "section-not-built");
    EXPECT_EQ(check.status, DiagnosticStatus::Limited);
    EXPECT_EQ(check.message, "Traffic Counters is not available in this build");
    EXPECT_EQ(check.details, *json::parse(R"({"sectionKey":"traffic","reasonCategory":"observability",
                                               "confidence":"high","evidenceSource":"build"})"));
    EXPECT_EQ(section.status, DiagnosticStatus::Limited);
    EXPECT_EQ(section.key, "traffic");
    EXPECT_EQ(section.title, "Traffic Counters");
}

// Place 23 is the system network takeover section itself, no stand-in.
TEST(DiagnosticRunnerTable, TheSystemEntryBuildsTheTakeoverSection) {
    FakeTime time;
    const auto table = runner_section_table(time, testing::fixture_network());
    ASSERT_EQ(table[21].key, "system");
    const DiagnosticSection section = table[21].build(fixture_input());
    EXPECT_EQ(section.key, "system");
    ASSERT_EQ(section.items.size(), 10u);
    EXPECT_EQ(section.items.front().name, "snapshot-availability");
    EXPECT_EQ(section.items.back().name, "system-snapshots");
}

// Place 22 is the media performance section, places 24 and 25 the public IP
// and recovery sections; no stand-ins.
TEST(DiagnosticRunnerTable, TheMediaPerformancePublicIpAndRecoveryEntriesBuildTheirSections) {
    TempMachine machine;
    FakeTime time;
    const auto table = runner_section_table(time, testing::fixture_network());
    const std::pair<std::size_t, std::vector<std::string>> expected[] = {
        {20, {"tcp-media-capacity", "diagnostic-node-selection-invariant", "diagnostic-runtime-restoration"}},
        {22, {"public-ip-via-local-proxy", "public-ipv6-via-system-route", "public-ip-via-system-route"}},
        {23, {"recovery", "runtime-residue", "tun-alias-association"}},
    };
    for (const auto& [place, names] : expected) {
        const DiagnosticSection section = table[place].build(fixture_input());
        EXPECT_EQ(section.key, table[place].key);
        std::vector<std::string> got;
        for (const auto& item : section.items) got.push_back(item.name);
        EXPECT_EQ(got, names) << section.key;
    }
}

// Places 4, 5, 15 and 20 are the API, node, traffic-target DNS and
// connectivity sections, the first two on the table's network.
TEST(DiagnosticRunnerTable, TheNetworkAndProbeEntriesBuildTheirSections) {
    FakeTime time;
    const auto table = runner_section_table(time, testing::fixture_network());
    const std::pair<std::size_t, std::vector<std::string>> expected[] = {
        {2, {"127.0.0.1", "https://127.0.0.1:9", "native-session-trace", "cache-clear-maintenance"}},
        {3, {"selected-node", "node-host-resolution"}},
        {13, {"trafficTargetDns.resolve", "trafficTargetDns.route"}},
        {18, {"probe-result"}},
    };
    for (const auto& [place, names] : expected) {
        const DiagnosticSection section = table[place].build(fixture_input());
        EXPECT_EQ(section.key, table[place].key);
        std::vector<std::string> got;
        for (const auto& item : section.items) got.push_back(item.name);
        EXPECT_EQ(got, names) << section.key;
    }
    // The double answered the endpoint's GET and failed the planted host's lookup.
    EXPECT_EQ(table[2].build(fixture_input()).items[1].message, "Direct HTTP response status 404");
    EXPECT_EQ(table[3].build(fixture_input()).items[1].status, DiagnosticStatus::Fail);
}

// Place 13 is the kernel diagnostic logs section itself, no stand-in.
TEST(DiagnosticRunnerTable, TheKernelLogsEntryBuildsTheKernelLogsSection) {
    FakeTime time;
    const auto table = runner_section_table(time, testing::fixture_network());
    ASSERT_EQ(table[11].key, "kernel-diagnostic-logs");
    const DiagnosticSection section = table[11].build(fixture_input());
    EXPECT_EQ(section.key, "kernel-diagnostic-logs");
    std::vector<std::string> names;
    for (const auto& item : section.items) names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"kernel-diagnostic-log-tail", "kernel-udp-resource-pressure",
                                               "kernel-tcp-resource-pressure",
                                               "kernel-unknown-socket-resource-pressure", "kernel-log-patterns"}));
    // The fixture's capture was never prepared.
    EXPECT_EQ(section.items[0].message, "Kernel diagnostic logs were not captured in this run");
}

// Places 2, 11, 12 and 14 are the environment, network topology, DNS path
// and node-connect DNS sections, no stand-ins.
TEST(DiagnosticRunnerTable, TheEnvironmentTopologyDnsPathAndNodeConnectEntriesAreBuilt) {
    FakeTime time;
    const auto table = runner_section_table(time);
    const std::pair<std::size_t, std::pair<std::string, std::size_t>> expected[] = {
        {0, {"app-version", 9}},
        {9, {"active-network-adapters", 4}},
        {10, {"dns-policy-state", 4}},
        {12, {"node-connect-dns-state", 5}},
    };
    for (const auto& [place, first] : expected) {
        const DiagnosticSection section = table[place].build(fixture_input());
        EXPECT_EQ(section.key, table[place].key);
        ASSERT_EQ(section.items.size(), first.second) << section.key;
        EXPECT_EQ(section.items[0].name, first.first) << section.key;
    }
}

// Place 7 is the runtime attempt trace section, three checks whatever the input.
TEST(DiagnosticRunnerTable, TheAttemptTraceEntryBuildsTheAttemptTraceSection) {
    FakeTime time;
    const auto table = runner_section_table(time);
    ASSERT_EQ(table[5].key, "runtime-attempt-trace");
    const DiagnosticSection section = table[5].build(fixture_input());
    EXPECT_EQ(section.title, "Runtime Attempt Trace");
    std::vector<std::string> names;
    for (const auto& item : section.items) names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"runtime-attempt-trace", "runtime-health-rebuild-loop",
                                               "runtime-listener-observation-consistency"}));
}

// Place 6 is the runtime takeover section, seven checks whatever the input.
TEST(DiagnosticRunnerTable, TheRuntimeEntryBuildsTheTakeoverSectionOfTheRuntime) {
    FakeTime time;
    const auto table = runner_section_table(time);
    ASSERT_EQ(table[4].key, "runtime");
    const DiagnosticSection section = table[4].build(fixture_input());
    EXPECT_EQ(section.title, "TUN / DNS / Takeover");
    std::vector<std::string> names;
    for (const auto& item : section.items) names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"runtime-state", "tun-baseline", "enforcement", "dns-protection",
                                               "ip-strategy-egress-policy", "connection-timing",
                                               "startup-stage-slowest"}));
    // The fixture's runtime is off after its run and records no phase.
    EXPECT_EQ(section.items[0].message, "Runtime state off / unknown");
    EXPECT_EQ(section.items[0].status, DiagnosticStatus::Warn);
}

// Place 16 is the media stream section itself, no stand-in; place 18 the one comparison check.
TEST(DiagnosticRunnerTable, TheMediaStreamEntryBuildsTheMediaStreamSection) {
    FakeTime time;
    const auto table = runner_section_table(time);
    ASSERT_EQ(table[14].key, "media-stream-diagnostics");
    const DiagnosticSection section = table[14].build(fixture_input());
    EXPECT_EQ(section.title, "Media Stream Diagnostics");
    ASSERT_EQ(section.items.size(), 1u);
    EXPECT_EQ(section.items[0].name, "youtube-media-stream-capture");
    ASSERT_EQ(table[16].key, "tcp-throughput-comparison");
    const DiagnosticSection comparison = table[16].build(fixture_input());
    ASSERT_EQ(comparison.items.size(), 1u);
    EXPECT_EQ(comparison.items[0].name, "tcp-throughput-comparison");
    EXPECT_EQ(comparison.items[0].details["schema"], "tcp-throughput-comparison-v1");
}

TEST(DiagnosticRunner, TwentyFiveSectionsSelfCheckFirstWhateverTheInput) {
    TempMachine machine;
    FakeTime time;
    MemoryFiles files;
    const auto services = memory_services(time, files);
    std::vector<RunnerInput> inputs;
    inputs.push_back(fixture_input());
    inputs.push_back(minimal_input(nullptr));
    inputs.push_back(minimal_input(Value::array({1, "debug"})));
    for (auto& input : inputs) {
        const DiagnosticReport report = run(std::move(input), services);
        ASSERT_EQ(report.sections.size(), 25u);
        EXPECT_EQ(report.sections[0].key, "report-self-check");
        EXPECT_EQ(report.sections[0].status, DiagnosticStatus::Pass);
        for (std::size_t i = 1; i < report.sections.size(); ++i) {
            EXPECT_EQ(report.sections[i].key, kRunnerSectionNames[i - 1].key);
            EXPECT_EQ(report.sections[i].title, kRunnerSectionNames[i - 1].title);
            ASSERT_FALSE(report.sections[i].items.empty());
            if (report.sections[i].key == "public-ip") {
                // Built: nothing connected, so its three checks are skipped.
                EXPECT_EQ(report.sections[i].items.size(), 3u);
                EXPECT_EQ(report.sections[i].status, DiagnosticStatus::Skipped);
                continue;
            }
            const std::string& key = report.sections[i].key;
            if (key == "tcp-only-evidence" || key == "process-launch-audit" || key == "rules" ||
                key == "media-ab-test" || key == "tcp-throughput-comparison" || key == "traffic") {
                // Built from the run's evidence: their fixed checks.
                EXPECT_NE(report.sections[i].items[0].name, "section-not-built") << key;
                continue;
            }
            if (key == "runtime-attempt-trace") {
                // Built: its three checks.
                ASSERT_EQ(report.sections[i].items.size(), 3u);
                EXPECT_EQ(report.sections[i].items[0].name, "runtime-attempt-trace");
                continue;
            }
            if (key == "runtime") {
                // Built: its seven checks; no session is active.
                EXPECT_EQ(report.sections[i].items.size(), 7u);
                EXPECT_EQ(report.sections[i].items[0].name, "runtime-state");
                EXPECT_EQ(report.sections[i].items[0].status, DiagnosticStatus::Warn);
                continue;
            }
            if (key == "api" || key == "node" || key == "traffic-target-dns-diagnostics" || key == "connectivity") {
                // Built: their first checks are their own.
                EXPECT_NE(report.sections[i].items[0].name, "section-not-built") << key;
                continue;
            }
            if (key == "media-performance") {
                // Built: nothing connected, so the capacity check is skipped.
                ASSERT_EQ(report.sections[i].items.size(), 3u);
                EXPECT_EQ(report.sections[i].items[0].name, "tcp-media-capacity");
                EXPECT_EQ(report.sections[i].items[0].status, DiagnosticStatus::Skipped);
                continue;
            }
            if (key == "rule-verification") {
                // Built: nothing captured, so the API rule is not found.
                EXPECT_EQ(report.sections[i].items[0].name, "control-plane-direct-rule");
                EXPECT_EQ(report.sections[i].status, DiagnosticStatus::Warn);
                continue;
            }
            if (report.sections[i].key == "environment") {
                // Built: nine checks, whatever the machine holds.
                EXPECT_EQ(report.sections[i].items.size(), 9u);
                EXPECT_EQ(report.sections[i].items[0].name, "app-version");
                continue;
            }
            if (report.sections[i].key == "network-topology") {
                // Built: without a snapshot no physical adapter is visible.
                EXPECT_EQ(report.sections[i].items[0].name, "active-network-adapters");
                EXPECT_EQ(report.sections[i].status, DiagnosticStatus::Warn);
                continue;
            }
            if (report.sections[i].key == "dns-path") {
                // Built: nothing observed, so bootstrap and matrix are limited.
                EXPECT_EQ(report.sections[i].items[0].name, "dns-policy-state");
            }
            if (report.sections[i].key == "recovery") {
                EXPECT_EQ(report.sections[i].items[0].name, "recovery");
            } else if (report.sections[i].key == "media-stream-diagnostics") {
                // Built: nothing captured, so its one check is limited.
                ASSERT_EQ(report.sections[i].items.size(), 1u);
                EXPECT_EQ(report.sections[i].items[0].name, "youtube-media-stream-capture");
            } else if (report.sections[i].key == "kernel-diagnostic-logs") {
                // Built: nothing captured, so its first check says so.
                EXPECT_EQ(report.sections[i].items[0].name, "kernel-diagnostic-log-tail");
            } else if (report.sections[i].key == "node-connect-dns-diagnostics") {
                // Built: five checks; the fixture's pin is not protected, so it fails.
                EXPECT_EQ(report.sections[i].items.size(), 5u);
                EXPECT_EQ(report.sections[i].items[0].name, "node-connect-dns-state");
                continue;
            } else if (report.sections[i].key != "kernel-config" && report.sections[i].key != "system" &&
                       report.sections[i].key != "dns-path") {
                EXPECT_EQ(report.sections[i].items[0].name, "section-not-built") << report.sections[i].key;
            }
            if (report.sections[i].key == "kernel-config") {
                // Built: without a summary its load check warns.
                ASSERT_FALSE(report.sections[i].items.empty());
                EXPECT_EQ(report.sections[i].items[0].name, "kernel-config-load");
                EXPECT_EQ(report.sections[i].status, DiagnosticStatus::Warn);
                continue;
            }
            EXPECT_EQ(report.sections[i].status, DiagnosticStatus::Limited) << report.sections[i].key;
        }
        // The node section fails: the minimal inputs name no active node, the
        // fixture's node host does not resolve in the test's table.
        // No resource file lies beside the test program: the environment fails.
        EXPECT_EQ(report.sections[1].status, DiagnosticStatus::Fail);
        EXPECT_EQ(report.summary_status, DiagnosticStatus::Fail);
    }
}

TEST(DiagnosticRunner, OnlyTheWordDebugInAnyCaseChoosesTheDebugPolicy) {
    struct Case {
        const char* options;
        bool debug;
    };
    const Case cases[] = {
        {R"({"redaction":"debug"})", true},      {R"({"redaction":"DEBUG"})", true},
        {R"({"redaction":"DeBuG"})", true},      {R"({"redaction":"debug "})", false},
        {R"({"redaction":"debu"})", false},      {R"({"redaction":"default"})", false},
        {R"({"redaction":5})", false},           {R"({"scope":"full"})", false},
        {R"([{"redaction":"debug"}])", false},   {"null", false},
        {R"({"redaction":"deb\u0130g"})", false},
    };
    TempMachine machine;
    FakeTime time;
    MemoryFiles files;
    const auto services = memory_services(time, files);
    for (const Case& c : cases) {
        const DiagnosticReport report = run(minimal_input(*json::parse(c.options)), services);
        EXPECT_EQ(report.redaction_policy, c.debug ? kDebugRedactionPolicy : kDefaultRedactionPolicy) << c.options;
    }
    // The default mode's text tells a reader that addresses went, and which
    // stayed; node ids go, while the node quality rows keep node names.
    for (const char* words : {"IP addresses are redacted", "this computer's and its network's",
                              "loopback, TUN and route addresses are kept", "node ids and server hosts",
                              "node names are kept, without any host, link or UUID in them"}) {
        EXPECT_NE(kDefaultRedactionPolicy.find(words), std::string_view::npos) << words;
    }
}

// A section built with evidence that the debug mode may keep and the default
// mode may not, a message that loses a secret, and a status other than its
// items' roll-up.
DiagnosticSection evidence_section(const RunnerInput&) {
    Value details = Value::object();
    details["serverHost"] = "edge.example.net";
    details["deviceId"] = "device-1";
    DiagnosticSection section;
    section.key = "node";
    section.title = "Current Node";
    section.status = DiagnosticStatus::Warn;
    section.duration_ms = 7;
    section.items.push_back(DiagnosticCheckResult::make("node-endpoint", DiagnosticStatus::Pass,
                                                        "reached with password=hunter2 in 7 ms", details));
    return section;
}

TEST(DiagnosticRunner, DebugReachesTheItemsOnlyAndStatusesAreNotRolledUpAgain) {
    TempMachine machine;
    for (const bool debug : {false, true}) {
        FakeTime time;
        MemoryFiles files;
        auto services = memory_services(time, files);
        services.sections[3].build = evidence_section;
        Value document = fixture_document();
        document["options"]["redaction"] = debug ? "debug" : "default";
        document["settings"]["serverHost"] = "edge.example.net";
        const DiagnosticReport report = run(input_from(std::move(document)), services);
        ASSERT_EQ(report.sections.size(), 25u);

        const DiagnosticSection& node = report.sections[4];
        EXPECT_EQ(node.status, DiagnosticStatus::Warn);
        EXPECT_EQ(node.duration_ms, 7u);
        ASSERT_EQ(node.items.size(), 1u);
        EXPECT_EQ(node.items[0].status, DiagnosticStatus::Pass);
        EXPECT_EQ(node.items[0].message, "reached with password=[REDACTED] in 7 ms");
        EXPECT_EQ(node.items[0].details["deviceId"], "[REDACTED]");
        EXPECT_EQ(node.items[0].details["serverHost"], debug ? "edge.example.net" : "[REDACTED]");
        // The summary is the roll-up of the sections as built: Fail (the
        // fixture's pinned node endpoint is not among its protected IPs).
        EXPECT_EQ(report.summary_status, DiagnosticStatus::Fail);

        const Value& input = report.upload_ready_payload["input"];
        EXPECT_EQ(report.upload_ready_payload["schemaVersion"], 1);
        EXPECT_EQ(input.size(), diagnostic_model::kRunnerInputFieldCount);
        EXPECT_EQ(input["settings"]["serverHost"], "[REDACTED]") << "debug " << debug;
        EXPECT_EQ(input["options"]["redaction"], debug ? "debug" : "default");
    }
}

DiagnosticSection leaking_section(const RunnerInput&) {
    DiagnosticSection section;
    section.key = "api";
    section.title = "API via trojan://probe";
    section.status = DiagnosticStatus::Pass;
    return section;
}

TEST(DiagnosticRunner, TheSelfCheckCountsInTheSummaryAndAFailingOneWritesNothing) {
    TempMachine machine;
    FakeTime time;
    MemoryFiles files;
    auto services = memory_services(time, files);
    for (auto& entry : services.sections) {
        entry.build = [](const RunnerInput&) {
            DiagnosticSection section;
            section.status = DiagnosticStatus::Skipped;
            return section;
        };
    }
    // Every section skipped and a passing self check: the summary is pass.
    EXPECT_EQ(run(fixture_input(), services).summary_status, DiagnosticStatus::Pass);

    // A title is copied as built: a link in it is the self check's to find,
    // and a report that still holds one is never written.
    files.files.clear();
    services.sections[2].build = leaking_section;
    auto withheld = run_diagnostic_runner(fixture_input(), services);
    ASSERT_FALSE(withheld);
    EXPECT_EQ(withheld.error(), "diagnostic report withheld: its redaction self-check found sensitive-looking material");
    // Its code, which the fallback's cause reads.
    EXPECT_EQ(withheld.code(), diagnostic_report::kReportWithheld);
    EXPECT_TRUE(files.files.empty());
}

TEST(DiagnosticRunner, HeaderTextsOfTheInputAreRedactedBeforeAnyFile) {
    TempMachine machine;
    FakeTime time;
    MemoryFiles files;
    const auto services = memory_services(time, files);
    Value document = fixture_document();
    document["platform"] = "trojan://probe";
    document["appVersion"] = std::string("1.4.2 ") + testing::kPlantedUuid;
    const DiagnosticReport report = run(input_from(std::move(document)), services);
    EXPECT_EQ(report.platform, "[REDACTED-PROXY-URL]");
    EXPECT_EQ(report.app_version, "1.4.2 [REDACTED-UUID]");
    EXPECT_EQ(report.upload_ready_payload["input"]["platform"], "[REDACTED-PROXY-URL]");
    EXPECT_EQ(report.sections[0].status, DiagnosticStatus::Pass);
    ASSERT_EQ(files.files.size(), 2u);
    for (const auto& [path, content] : files.files) {
        EXPECT_EQ(content.find("trojan://"), std::string::npos) << path;
        EXPECT_EQ(content.find(testing::kPlantedUuid), std::string::npos) << path;
    }
}

// A connection another program stopped (it holds one of the kernel's ports):
// the report says so first, in the connect's words, and what needs a running
// kernel reads as not made with that cause; a connection that failed for
// another reason leaves every check as it was made.
TEST(DiagnosticRunner, AConnectionAnotherProgramStoppedLeadsTheReportAndLeavesTheKernelsChecksNotMade) {
    TempMachine machine;
    FakeTime time;
    MemoryFiles files;
    const auto services = memory_services(time, files);
    const std::string sentence = "127.0.0.1:22109 is used by another program: port_holder (process 4242). Close it, "
                                 "or quit the other proxy client, and connect again.";
    const auto failed_with = [](const std::string& error) {
        RunnerInput input = minimal_input(nullptr);
        input.connection_attempt_result = Value{{"status", "failed"}, {"error", error}};
        input.temporary_connection_used = true;
        return input;
    };
    const auto check = [](const DiagnosticReport& report, std::string_view section, std::string_view name) {
        for (const auto& s : report.sections) {
            if (s.key != section) continue;
            for (const auto& item : s.items) {
                if (item.name == name) return item;
            }
        }
        ADD_FAILURE() << section << " " << name << " missing";
        return DiagnosticCheckResult{};
    };

    const DiagnosticReport other = run(failed_with("runtime entered error"), services);
    ASSERT_EQ(other.sections.size(), 25u);
    EXPECT_EQ(check(other, "runtime", "connection-timing").status, DiagnosticStatus::Fail);

    const DiagnosticReport stopped = run(failed_with("sing-box start failed: " + sentence), services);
    ASSERT_EQ(stopped.sections.size(), 26u);
    EXPECT_EQ(stopped.sections[0].key, "report-self-check");
    ASSERT_EQ(stopped.sections[1].key, kRunStopSectionKey);
    ASSERT_EQ(stopped.sections[1].items.size(), 1u);
    const auto& lead = stopped.sections[1].items[0];
    EXPECT_EQ(lead.name, kLocalPortOwnerCheck);
    EXPECT_EQ(lead.status, DiagnosticStatus::Fail);
    EXPECT_EQ(lead.message, sentence);
    EXPECT_EQ(lead.details["port"], 22109);
    EXPECT_EQ(lead.details["program"], "port_holder");
    EXPECT_EQ(stopped.summary_status, DiagnosticStatus::Fail);

    std::size_t not_made = 0;
    for (std::size_t i = 2; i < stopped.sections.size(); ++i) {
        const DiagnosticSection& section = stopped.sections[i];
        const DiagnosticSection& made = other.sections[i - 1];
        ASSERT_EQ(section.key, made.key);
        ASSERT_EQ(section.items.size(), made.items.size()) << section.key;
        for (std::size_t j = 0; j < section.items.size(); ++j) {
            const auto& item = section.items[j];
            const auto& as_made = made.items[j];
            if (!needs_running_kernel(section.key, item.name) || as_made.status == DiagnosticStatus::Pass ||
                as_made.status == DiagnosticStatus::Skipped) {
                EXPECT_EQ(item.status, as_made.status) << section.key << " " << item.name;
                EXPECT_EQ(item.message, as_made.message) << section.key << " " << item.name;
                continue;
            }
            ++not_made;
            EXPECT_EQ(item.status, DiagnosticStatus::Skipped) << section.key << " " << item.name;
            EXPECT_EQ(item.message, std::string(kNotMadePrefix) + sentence) << section.key << " " << item.name;
            EXPECT_EQ(item.details["notMade"]["statusIfMade"], diagnostic_model::json_text(as_made.status));
            EXPECT_EQ(item.details["notMade"]["messageIfMade"], as_made.message);
        }
    }
    EXPECT_GE(not_made, 4u);
    EXPECT_EQ(check(stopped, "runtime", "connection-timing").status, DiagnosticStatus::Skipped);
    EXPECT_EQ(check(stopped, "node-connect-dns-diagnostics", "node-connect-cleanup-order").status,
              DiagnosticStatus::Skipped);
    // What was observed of the runtime itself is kept as made: it is in error.
    EXPECT_EQ(check(stopped, "runtime", "runtime-state").status, check(other, "runtime", "runtime-state").status);

    // A run that left the runtime as it was, after the person's connect had
    // failed so: the failure the runtime showed before the run stopped it. A
    // kernel that ended on its own line is told in its words.
    const std::string ended = "sing-box exited before becoming ready: exit code: 1; the kernel wrote: FATAL[0000] "
                              "start inbound/tun[tun-in]: configure tun interface: Access is denied.";
    const auto left_after = [](const char* reason, const std::string& failure) {
        RunnerInput input = minimal_input(nullptr);
        input.connection_attempt_result = Value{{"status", "skipped"}, {"reason", reason}};
        input.before_runtime = Value{{"runtimeStatus", "error"}, {"failureReason", failure}};
        return input;
    };
    const struct {
        const char* what;
        RunnerInput input;
        const char* check;  // none: no run-stop section
        std::string cause;
    } rows[] = {
        {"after a failed connect, another program", left_after("baseline-connection-transition-in-progress", sentence),
         kLocalPortOwnerCheck.data(), sentence},
        {"after a failed connect, the kernel's words", left_after("baseline-runtime-not-off", "x: " + ended),
         kKernelStartCheck.data(), ended},
        {"the run's own connect, the kernel's words", failed_with(ended), kKernelStartCheck.data(), ended},
        {"left unchanged by the options", left_after("temporary-connection-disabled", sentence), nullptr, ""},
        {"a failure of another kind before the run", left_after("baseline-runtime-not-off", "runtime entered error"),
         nullptr, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const DiagnosticReport report = run(row.input, services);
        if (row.check == nullptr) {
            EXPECT_EQ(report.sections.size(), 25u);
            EXPECT_NE(report.sections[1].key, kRunStopSectionKey);
            continue;
        }
        ASSERT_EQ(report.sections.size(), 26u);
        ASSERT_EQ(report.sections[1].key, kRunStopSectionKey);
        EXPECT_EQ(report.sections[1].items[0].name, row.check);
        EXPECT_EQ(report.sections[1].items[0].message, row.cause);
        std::size_t rewritten = 0;
        for (const auto& section : report.sections) {
            for (const auto& item : section.items) {
                if (!needs_running_kernel(section.key, item.name) || item.status == DiagnosticStatus::Pass) continue;
                EXPECT_EQ(item.status, DiagnosticStatus::Skipped) << section.key << " " << item.name;
                if (item.details.is_object() && item.details.contains("notMade")) {
                    ++rewritten;
                    EXPECT_EQ(item.message, std::string(kNotMadePrefix) + row.cause) << section.key << " " << item.name;
                }
            }
        }
        EXPECT_GE(rewritten, 1u);
    }
}

// A check that failed for its own reason keeps its line: the configuration's
// checks judge the document the launch built when it could be read; only
// when none was read do they rest on the kernel's absence.
TEST(DiagnosticRunner, ARunStopLeavesTheChecksOfAConfigurationThatWasReadAsMade) {
    FakeTime time;
    RunnerInput input = minimal_input(nullptr);
    const std::string ended = "sing-box exited before becoming ready: exit code: 1; the kernel wrote: FATAL[0000] x";
    input.connection_attempt_result = Value{{"status", "failed"}, {"error", ended}};
    const auto config_section = [&](DiagnosticStatus load) {
        std::vector<DiagnosticCheckResult> items;
        items.push_back(DiagnosticCheckResult::make("kernel-config-load", load, "load", Value::object()));
        items.push_back(DiagnosticCheckResult::make("kernel-global-tun-dns-query-strategy", DiagnosticStatus::Warn,
                                                    "its own warning", Value::object()));
        std::vector<DiagnosticSection> sections;
        sections.push_back(DiagnosticSection::make("kernel-config", "Kernel", time.steady_now(), std::move(items), time));
        apply_run_stop(sections, input, time);
        return sections;
    };
    const auto read = config_section(DiagnosticStatus::Pass);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].key, kRunStopSectionKey);
    EXPECT_EQ(read[1].items[1].status, DiagnosticStatus::Warn);
    EXPECT_EQ(read[1].items[1].message, "its own warning");

    const auto unread = config_section(DiagnosticStatus::Fail);
    ASSERT_EQ(unread.size(), 2u);
    EXPECT_EQ(unread[1].items[0].status, DiagnosticStatus::Skipped);
    EXPECT_EQ(unread[1].items[1].status, DiagnosticStatus::Skipped);
    EXPECT_EQ(unread[1].items[1].message, std::string(kNotMadePrefix) + ended);
}

}  // namespace
}  // namespace pyrrox::diagnostic_runner
