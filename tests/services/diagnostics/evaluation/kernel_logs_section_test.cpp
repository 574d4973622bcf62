// The section "kernel-diagnostic-logs": the capture coverage check's rows in
// their order, the failure keys of the source readback, the pattern check and
// its error classes, and any JSON value as the report.
#include "services/diagnostics/evaluation/kernel_logs_section.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "services/diagnostics/evaluation/failure_indicator.h"
#include "services/diagnostics/evaluation/kernel_logs_fixture.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_evaluation {
namespace {

using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using testing::input_with;
using testing::kernel_line;
using testing::LaunchReport;
using testing::read_source;
using testing::ready_report;

const char* const kRow1 = "Kernel diagnostic log tails were captured for this diagnostic session";
const char* const kRow2 = "Kernel diagnostic log files were present, but no usable tail lines were captured";
const char* const kRow3 = "Kernel capture was attached, but one or more log sources could not be completely read";
const char* const kRow4 =
    "Kernel diagnostic log lines were captured, but the bounded scan window was truncated or changed while being read";
const char* const kRow6 = "Kernel diagnostic logs were not captured in this run";
const char* const kRow7 = "An Kernel launch was observed, but diagnostic log attachment was not confirmed";
const char* const kRow8 =
    "Kernel diagnostic logging was prepared, but no Kernel launch was observed in the capture window";
const char* const kRow9 =
    "Diagnostic logging was prepared while reusing the current session, but the running Kernel process was not "
    "attached to this capture window";

DiagnosticSection section_of(const json::Value& report, bool temporary_connection = false) {
    pyrrox::testing::FakeTime time;
    return build_kernel_logs_section(input_with(report, temporary_connection), time);
}

void set_error_tail(LaunchReport& report, std::vector<std::string> tail) {
    read_source(report, "launch-1", "error", std::move(tail));
    read_source(report, "launch-1", "process", {});
}

TEST(KernelLogsSection, TheFirstRowThatHoldsDecidesTheCoverageCheck) {
    struct Case {
        const char* what;
        std::function<void(LaunchReport&)> change;
        bool temporary_connection;
        DiagnosticStatus status;
        const char* confidence;
        const char* message;
    };
    auto not_captured = [](LaunchReport& r) {
        r.report["captured"] = false;
        r.report["attachedLaunchCount"] = 0;
    };
    auto without_launches = [](LaunchReport& r) {
        json::Value logs = r.report["launches"][0]["logs"];
        r.report.erase("launches");
        r.report["logs"] = logs;
    };
    const Case cases[] = {
        {"ready", [](LaunchReport&) {}, false, DiagnosticStatus::Pass, "high", kRow1},
        {"four equals signs are usable", [](LaunchReport& r) { set_error_tail(r, {"===="}); }, false,
         DiagnosticStatus::Pass, "high", kRow1},
        {"four equals signs and a letter", [](LaunchReport& r) { set_error_tail(r, {"====a"}); }, false,
         DiagnosticStatus::Pass, "high", kRow1},
        {"five equals signs", [](LaunchReport& r) { set_error_tail(r, {"====="}); }, false, DiagnosticStatus::Limited,
         "medium", kRow2},
        {"a marker after white space",
         [](LaunchReport& r) { set_error_tail(r, {"  ===== 2026-12-28T10:22:01Z kernel-diagnostic-launch x"}); }, false,
         DiagnosticStatus::Limited, "medium", kRow2},
        {"blanks only",
         [](LaunchReport& r) {
             set_error_tail(r, {"", " \t", "\u3000\u00a0"});
         },
         false, DiagnosticStatus::Limited, "medium", kRow2},
        {"exists missing", [](LaunchReport& r) { r.source("launch-1", "error").erase("exists"); }, false,
         DiagnosticStatus::Limited, "high", kRow3},
        {"lineCount 3.5", [](LaunchReport& r) { r.source("launch-1", "error")["lineCount"] = 3.5; }, false,
         DiagnosticStatus::Limited, "high", kRow3},
        {"a number in the tail", [](LaunchReport& r) { r.source("launch-1", "process")["tail"].push_back(4); }, false,
         DiagnosticStatus::Limited, "high", kRow3},
        {"exists false beside an error text",
         [](LaunchReport& r) { r.source("launch-1", "access")["error"] = "open access.log: permission denied"; }, false,
         DiagnosticStatus::Limited, "high", kRow3},
        {"readback broken wins over a limited scan",
         [](LaunchReport& r) {
             r.source("launch-1", "error").erase("exists");
             r.source("launch-1", "process")["scanTruncated"] = true;
         },
         false, DiagnosticStatus::Limited, "high", kRow3},
        {"all ready but one source at its tail cap",
         [](LaunchReport& r) { r.source("launch-1", "error")["tailLinesMax"] = 1; }, false, DiagnosticStatus::Limited,
         "high", kRow4},
        {"captured without a launch, not prepared",
         [&](LaunchReport& r) {
             without_launches(r);
             r.report["prepared"] = false;
         },
         false, DiagnosticStatus::Limited, "medium", kRow2},
        {"captured, no lines counted", [](LaunchReport& r) { set_error_tail(r, {}); }, false, DiagnosticStatus::Limited,
         "medium", kRow2},
        {"not prepared, a launch seen",
         [&](LaunchReport& r) {
             not_captured(r);
             r.report["prepared"] = false;
         },
         true, DiagnosticStatus::Limited, "medium", kRow6},
        {"prepared, a launch seen, a temporary connection", not_captured, true, DiagnosticStatus::Limited, "medium",
         kRow7},
        {"prepared, no launch, a temporary connection",
         [&](LaunchReport& r) {
             not_captured(r);
             without_launches(r);
         },
         true, DiagnosticStatus::Limited, "medium", kRow8},
        {"prepared, no launch, the current session",
         [&](LaunchReport& r) {
             not_captured(r);
             without_launches(r);
         },
         false, DiagnosticStatus::Limited, "high", kRow9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchReport report = ready_report();
        c.change(report);
        const DiagnosticSection section = section_of(report.report, c.temporary_connection);
        EXPECT_EQ(section.key, "kernel-diagnostic-logs");
        EXPECT_EQ(section.title, "Kernel Diagnostic Logs");
        ASSERT_EQ(section.items.size(), 5u);
        const auto& check = section.items[0];
        EXPECT_EQ(check.name, "kernel-diagnostic-log-tail");
        EXPECT_EQ(check.status, c.status);
        EXPECT_EQ(check.message, c.message);
        EXPECT_EQ(check.details["confidence"], c.confidence);
        EXPECT_EQ(check.details["reasonCategory"], "observability");
        EXPECT_EQ(check.details["evidenceSource"], "xrayDiagnosticLogs");
        EXPECT_EQ(check.details.size(), 25u);
        EXPECT_EQ(check.details["snapshot"], report.report);
        // Only a passing coverage check lets the others pass.
        const bool complete = c.status == DiagnosticStatus::Pass;
        for (std::size_t i = 1; i < 4; ++i)
            EXPECT_EQ(section.items[i].details["captureCoverageComplete"], complete) << section.items[i].name;
        EXPECT_EQ(section.items[4].status, complete ? DiagnosticStatus::Pass : DiagnosticStatus::Limited);
    }
}

TEST(KernelLogsSection, FailureKeysAndValues) {
    struct Case {
        const char* value;
        bool failure;
    };
    const Case cases[] = {
        {R"({"error":"dial tcp 203.0.113.7:443: i/o timeout"})", true},
        {R"({"error":""})", false},
        {R"({"error":" None "})", false},
        {R"({"error":"SUCCESS"})", false},
        {R"({"error":"\u3000ok\u2003"})", false},
        {R"({"error":"okay"})", true},
        {R"({"error":false})", false},
        {R"({"error":true})", true},
        {R"({"error":0})", false},
        {R"({"error":0.0})", false},
        {R"({"error":-1})", true},
        {R"({"error":0.5})", true},
        {R"({"error":null})", false},
        {R"({"inner":{"failure_reason":"blocked by policy"}})", true},
        {R"({"Policy-Failure_Reason":"x"})", true},
        {R"({"errors":[]})", false},
        {R"({"errors":["x"]})", true},
        {R"({"errors":["", "none", 0]})", false},
        {R"({"readError":{"failed":true}})", true},
        {R"({"readError":"refused"})", false},
        {R"({"error":{"code":0}})", false},
        {R"({"error":{"code":7}})", true},
        {R"([{"a":[{"failed":1}]}])", true},
        {R"("error")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto value = json::parse(c.value);
        ASSERT_TRUE(value);
        EXPECT_EQ(contains_failure_indicator(*value), c.failure);
        // The source readback breaks on exactly these.
        LaunchReport report = ready_report();
        json::Value& source = report.source("launch-1", "process");
        if (value->is_object())
            for (const auto& [key, member] : value->items()) source[key] = member;
        else
            source["extra"] = *value;
        const DiagnosticSection section = section_of(report.report);
        EXPECT_EQ(section.items[0].details["sourceReadbackComplete"], !c.failure);
    }
    EXPECT_FALSE(is_failure_value(nullptr));
    EXPECT_TRUE(is_failure_value(json::Value::object({{"k", "down"}})));
    EXPECT_FALSE(is_failure_value(json::Value::array({"PASS", "Null", "FALSE", "0"})));
}

TEST(KernelLogsSection, TheCoverageDetailsCountLinesAndEvidence) {
    LaunchReport report = ready_report();
    const std::string pressure = kernel_line("ERROR", "connection: dial udp 10.0.0.1:53: no buffer space available");
    json::Value& error = read_source(report, "launch-1", "error", {pressure, pressure});
    error["lineCount"] = 40;  // counted by the scan, more than the tail kept
    error["socketPressureLines"] = json::Value::array({pressure});
    error["socketErrorLines"] = json::Value::array({"b", "a", "b"});
    error["socketErrorClassCounts"] = {{"udp-resource-pressure", 2}};
    const DiagnosticSection section = section_of(report.report);
    const json::Value& details = section.items[0].details;
    EXPECT_EQ(details["totalTailLines"], 41u);
    EXPECT_EQ(details["launchCount"], 1u);
    EXPECT_EQ(details["attachedLaunchCount"], 1u);
    EXPECT_EQ(details["accessExists"], false);
    EXPECT_EQ(details["errorExists"], true);
    EXPECT_EQ(details["socketPressureLines"], json::Value::array({pressure}));
    EXPECT_EQ(details["socketPressureLineCount"], 1u);
    // Twice from the error tail, once from the pressure lines.
    EXPECT_EQ(details["socketPressureClassCounts"], (json::Value{{"udp", 3}, {"tcp", 0}, {"unknown", 0}}));
    EXPECT_EQ(details["socketErrorLines"], json::Value::array({"a", "b"}));
    EXPECT_EQ(details["socketErrorClassCounts"], (json::Value{{"udp-resource-pressure", 2}}));
    EXPECT_EQ(details["launchScoped"], true);
    EXPECT_EQ(details["launchSummaries"].size(), 1u);
    EXPECT_EQ(details["scanWindowLimits"]["logs"]["error"]["lineCount"], 40u);
    EXPECT_EQ(section.items[1].details["matchCount"], 3u);
    EXPECT_EQ(section.items[1].status, DiagnosticStatus::Warn);
    EXPECT_EQ(section.items[2].status, DiagnosticStatus::Pass);

    const json::Value& patterns = section.items[4].details;
    EXPECT_EQ(patterns["totalTailLines"], 3u);         // the tail lines collected
    EXPECT_EQ(patterns["patternInputLineCount"], 2u);  // sorted, unique, with the pressure line
    EXPECT_EQ(patterns["patternCounters"]["udpBufferPressureCount"], 1u);
    EXPECT_EQ(patterns["errorStage"], "kernel-log-tail");
    EXPECT_EQ(patterns.size(), 12u);
    EXPECT_EQ(section.status, DiagnosticStatus::Warn);
}

TEST(KernelLogsSection, ThePatternCheckByHitsAndTheOrderOfErrorClasses) {
    const std::string tls =
        "connection: open connection to example.test:443 using outbound/vless[proxy]: tls: "
        "failed to verify certificate: x509: certificate signed by unknown authority #";
    std::vector<std::string> five_tls;
    for (int i = 0; i < 5; ++i) five_tls.push_back(kernel_line("ERROR", tls + std::to_string(i)));
    std::vector<std::string> tls_and_udp = five_tls;
    tls_and_udp.push_back(kernel_line("ERROR", "connection: dial udp 10.0.0.1:53: no buffer space available"));
    struct Case {
        const char* what;
        std::vector<std::string> tail;
        DiagnosticStatus status;
        json::Value error_class;
    };
    const Case cases[] = {
        {"UDP pressure beside five TLS failures", tls_and_udp, DiagnosticStatus::Warn, "udp_resource_pressure"},
        {"TLS failures", five_tls, DiagnosticStatus::Warn, "tls_or_http_failure"},
        {"a deadline alone warns without a class",
         {kernel_line("ERROR",
                      "connection: open connection to example.test:443 using outbound/vless[proxy]: dial "
                      "tcp 203.0.113.7:443: context deadline exceeded")},
         DiagnosticStatus::Warn,
         nullptr},
        {"a name resolution failure",
         {kernel_line("ERROR", "dns: lookup failed for example.test: no such host")},
         DiagnosticStatus::Warn,
         "dns_no_record"},
        // The kernel that ended at its start: it could not bind its listener.
        {"a fatal line of the kernel",
         {"+0000 2025-03-14 10:22:33 FATAL[0000] start inbound/http[http-in]: listen tcp 127.0.0.1:22109: bind: "
          "address already in use"},
         DiagnosticStatus::Warn,
         "kernel_fatal"},
        {"a fatal line without the time, beside UDP pressure",
         {"FATAL[0000] start service: start inbound/http[http-in]: listen tcp 127.0.0.1:22109: bind: address "
          "already in use",
          kernel_line("ERROR", "connection: dial udp 10.0.0.1:53: no buffer space available")},
         DiagnosticStatus::Warn,
         "kernel_fatal"},
        // A dead node: every dial of its outbound refused; a silent one: timed out.
        {"the node's dials refused",
         {kernel_line("ERROR",
                      "connection: open connection to example.test:443 using outbound/vless[selected-proxy]: "
                      "dial tcp 127.0.0.1:40123: connect: connection refused")},
         DiagnosticStatus::Warn,
         "node_dial_failed"},
        {"the node's dials timed out",
         {kernel_line("ERROR",
                      "connection: open connection to example.test:443 using outbound/vless[selected-proxy]: "
                      "dial tcp 127.0.0.1:40123: i/o timeout")},
         DiagnosticStatus::Warn,
         "node_dial_failed"},
        {"the node unreachable",
         {kernel_line("ERROR",
                      "connection: open connection to example.test:443 using outbound/vless[selected-proxy]: "
                      "dial tcp 198.51.100.7:443: connect: network is unreachable")},
         DiagnosticStatus::Warn,
         "node_dial_failed"},
        {"the node refusing in Windows' words",
         {kernel_line("ERROR",
                      "connection: open connection to example.test:443 using outbound/vless[selected-proxy]: "
                      "dial tcp 198.51.100.7:443: connectex: No connection could be made because the target machine "
                      "actively refused it.")},
         DiagnosticStatus::Warn,
         "node_dial_failed"},
        {"TLS failures before the node's refused dials",
         [&] {
             std::vector<std::string> tail = five_tls;
             tail.push_back(kernel_line("ERROR",
                                        "connection: open connection to example.test:443 using "
                                        "outbound/vless[selected-proxy]: dial tcp 127.0.0.1:40123: connect: "
                                        "connection refused"));
             return tail;
         }(),
         DiagnosticStatus::Warn,
         "tls_or_http_failure"},
        {"a site refusing the direct outbound is not the node",
         {kernel_line("ERROR",
                      "connection: open connection to 10.0.0.1:443 using outbound/direct[direct]: dial tcp "
                      "10.0.0.1:443: connect: connection refused")},
         DiagnosticStatus::Pass,
         nullptr},
        {"a name with the level's word in it",
         {kernel_line("INFO", "inbound/http[http-in]: inbound connection to fatal.example.test:443"),
          kernel_line("INFO", "outbound/vless[selected-proxy]: outbound connection to panic.example.test:443")},
         DiagnosticStatus::Pass,
         nullptr},
        {"a normal websocket close is no failure",
         {kernel_line("ERROR", "connection: connection download closed: websocket: close 1000 (normal)")},
         DiagnosticStatus::Pass,
         nullptr},
        {"DNS inbound routed to the proxy is no failure",
         {kernel_line("DEBUG", "router: match[0] inbound=dns-in => route(proxy)")},
         DiagnosticStatus::Pass,
         nullptr},
        {"the system's own noise",
         {kernel_line("ERROR",
                      "connection: listen packet connection using  using outbound/block[blocked-quic]: "
                      "operation not permitted"),
          kernel_line("ERROR",
                      "inbound/http[http-in]: process connection from 127.0.0.1:50512: read http request: EOF")},
         DiagnosticStatus::Pass,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchReport report = ready_report();
        set_error_tail(report, c.tail);
        const DiagnosticSection section = section_of(report.report);
        ASSERT_EQ(section.items[0].status, DiagnosticStatus::Pass);
        const auto& check = section.items[4];
        EXPECT_EQ(check.name, "kernel-log-patterns");
        EXPECT_EQ(check.status, c.status);
        EXPECT_EQ(check.message, c.status == DiagnosticStatus::Pass
                                     ? "Captured Kernel logs do not contain known failure or pressure patterns"
                                     : "Captured Kernel logs contain known failure or pressure patterns");
        EXPECT_EQ(check.details["errorClass"], c.error_class);
        EXPECT_EQ(check.details["reasonCategory"], "runtime");
        EXPECT_EQ(check.details["confidence"], "high");
    }

    // The mend: the close is counted and kept as a sample, but no hit.
    LaunchReport report = ready_report();
    const std::string close = "websocket: close 1000 (normal)";
    set_error_tail(report, {close});
    const auto check = section_of(report.report).items[4];
    EXPECT_EQ(check.status, DiagnosticStatus::Pass);
    EXPECT_EQ(check.message, "Captured Kernel logs do not contain known failure or pressure patterns");
    EXPECT_EQ(check.details["errorClass"], nullptr);
    EXPECT_EQ(check.details["patternCounters"]["websocketClose1000Count"], 1u);
    EXPECT_EQ(check.details["patternSamples"]["websocketClose1000"], json::Value::array({close}));
}

TEST(KernelLogsSection, AnyReportGivesFiveChecksAndNeverFails) {
    const json::Value max = std::numeric_limits<std::uint64_t>::max();
    LaunchReport odd;
    odd.report["prepared"] = "true";
    odd.report["captured"] = 1;
    odd.report["attachedLaunchCount"] = -1;
    odd.source("launch-1", "error") = {
        {"exists", true}, {"lineCount", -1}, {"tail", 5}, {"socketErrorClassCounts", {{"x", max}}}};
    odd.source("launch-2", "error") = {{"exists", true},
                                       {"lineCount", "3"},
                                       {"tail", {nullptr}},
                                       {"socketErrorClassCounts", {{"x", max}}},
                                       {"socketErrorLines", "line"}};
    odd.source("launch-2", "process") = json::Value::array({"not", "an", "object"});
    for (const json::Value& report :
         {json::Value(nullptr), json::Value(3), json::Value("report"), json::Value::array(), odd.report}) {
        SCOPED_TRACE(report.dump());
        const DiagnosticSection section = section_of(report);
        ASSERT_EQ(section.items.size(), 5u);
        EXPECT_EQ(section.items[0].message, kRow6);
        EXPECT_EQ(section.items[0].details["confidence"], "medium");
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(section.items[i].status, DiagnosticStatus::Limited);
            EXPECT_EQ(section.items[i].details["confidence"], "medium");
        }
        const auto& patterns = section.items[4];
        EXPECT_EQ(patterns.status, DiagnosticStatus::Limited);
        EXPECT_EQ(patterns.message, "Kernel log pattern counters are limited because capture coverage was incomplete");
        EXPECT_EQ(patterns.details["errorClass"], "observability_limited");
        EXPECT_EQ(patterns.details["reasonCategory"], "observability");
        // The odd report's error sources say they exist.
        EXPECT_EQ(patterns.details["confidence"], report.is_object() ? "high" : "medium");
        EXPECT_EQ(section.status, DiagnosticStatus::Limited);
        EXPECT_EQ(section.items[0].details["snapshot"], report);
    }
    const DiagnosticSection section = section_of(odd.report);
    EXPECT_EQ(section.items[0].details["socketErrorClassCounts"], (json::Value{{"x", max}}));
    EXPECT_EQ(section.items[0].details["totalTailLines"], 0u);
    EXPECT_EQ(section.items[0].details["sourceReadbackComplete"], false);
    EXPECT_EQ(section.items[0].details["attachedLaunchCount"], 0u);
}

TEST(KernelLogsSection, TheStartIsReadFirstOnTheInjectedClock) {
    // Each reading moves this clock one step on.
    struct SteppingClock : Clock {
        mutable std::chrono::steady_clock::time_point now{};
        mutable int readings = 0;
        std::chrono::steady_clock::time_point steady_now() const override {
            ++readings;
            const auto reading = now;
            now += std::chrono::milliseconds(250);
            return reading;
        }
        std::chrono::system_clock::time_point wall_now() const override { return {}; }
    } clock;
    const DiagnosticSection section = build_kernel_logs_section(input_with(ready_report().report), clock);
    // Two readings, the start and the end, one step apart.
    EXPECT_EQ(clock.readings, 2);
    EXPECT_EQ(section.duration_ms, 250u);
}

}  // namespace
}  // namespace pyrrox::diagnostic_evaluation
