// The media performance section: the twelve verdict rows, each shown winning
// over the row after it, with their thresholds; the rows the captured logs
// reach through small capture fixtures; the two line lists and their
// counters; the stream budget from the summary, from the policy only when the
// summary has none, and from the settings a machine holds; every details key
// in every row.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/atomic_file.h"
#include "services/common/settings/settings_store.h"
#include "services/diagnostics/checks/media_capacity_check.h"
#include "services/diagnostics/checks/media_performance_section.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_checks {
namespace media_performance_test {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;

// Every finding present: each row clears what the row before it read.
MediaPerformanceFacts every_finding() {
    MediaPerformanceFacts f;
    f.session_active = false;
    f.evidence.media_direct_route_count = 1;
    f.carrier.socket_pressure_suspected = true;
    f.evidence.confirmed_media_error_like_count = 1;
    f.probe_usable = false;
    f.carrier.churn_suspected = true;
    f.primary_diagnosis = "body_read_stall";
    f.average_mbps = 9.99;
    f.ack_timeout_count = 1;
    f.media_cdn_seen = true;
    return f;
}

TEST(MediaCapacityVerdict, EachRowWinsOverTheNext) {
    struct Step {
        const char* name;
        void (*clear)(MediaPerformanceFacts&);  // what the previous row read
        DiagnosticStatus status;
        const char* diagnosis;
        const char* reason_category;
        const char* confidence;
    };
    const Step steps[] = {
        {"1", [](MediaPerformanceFacts&) {}, DiagnosticStatus::Skipped, "runtime_not_connected", "functional",
         "high"},
        {"2", [](MediaPerformanceFacts& f) { f.session_active = true; }, DiagnosticStatus::Warn,
         "media_route_bypass_detected", "runtime", "high"},
        {"3", [](MediaPerformanceFacts& f) { f.evidence.media_direct_route_count = 0; }, DiagnosticStatus::Warn,
         "media_socket_pressure", "runtime", "high"},
        {"4", [](MediaPerformanceFacts& f) { f.carrier.socket_pressure_suspected = false; }, DiagnosticStatus::Warn,
         "media_transport_errors", "runtime", "high"},
        {"5", [](MediaPerformanceFacts& f) { f.evidence.confirmed_media_error_like_count = 0; },
         DiagnosticStatus::Limited, "local_observability_limited", "observability", "high"},
        {"6", [](MediaPerformanceFacts& f) { f.probe_usable = true; }, DiagnosticStatus::Warn,
         "media_carrier_churn_suspected", "runtime", "medium"},
        {"7", [](MediaPerformanceFacts& f) { f.carrier.churn_suspected = false; }, DiagnosticStatus::Warn,
         "body_read_stall", "performance", "medium"},
        {"8", [](MediaPerformanceFacts& f) { f.primary_diagnosis = "sustained_transport_instability"; },
         DiagnosticStatus::Warn, "sustained_transport_instability", "runtime", "high"},
        {"9 below 10.0", [](MediaPerformanceFacts& f) { f.primary_diagnosis = "Body_read_stall"; },
         DiagnosticStatus::Warn, "node_or_tunnel_throughput_low", "performance", "high"},
        {"9 no average", [](MediaPerformanceFacts& f) { f.average_mbps.reset(); }, DiagnosticStatus::Warn,
         "node_or_tunnel_throughput_low", "performance", "high"},
        {"10 at exactly 10.0", [](MediaPerformanceFacts& f) { f.average_mbps = 10.0; }, DiagnosticStatus::Warn,
         "stream_budget_suspected", "runtime", "medium"},
        {"11", [](MediaPerformanceFacts& f) { f.ack_timeout_count = 0; }, DiagnosticStatus::Pass,
         "capacity_sufficient_media_observed", "performance", "high"},
        {"12", [](MediaPerformanceFacts& f) { f.media_cdn_seen = false; }, DiagnosticStatus::Limited,
         "capacity_sufficient_media_not_observed", "observability", "medium"},
        {"10 needs media", [](MediaPerformanceFacts& f) { f.ack_timeout_count = 3; }, DiagnosticStatus::Limited,
         "capacity_sufficient_media_not_observed", "observability", "medium"},
    };
    MediaPerformanceFacts facts = every_finding();
    std::size_t key_count = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.clear(facts);
        const DiagnosticCheckResult check = check_tcp_media_capacity(facts, RunnerInput{});
        EXPECT_EQ(check.name, "tcp-media-capacity");
        EXPECT_EQ(check.status, step.status);
        EXPECT_EQ(check.details["diagnosis"], step.diagnosis);
        EXPECT_EQ(check.details["reasonCategory"], step.reason_category);
        EXPECT_EQ(check.details["confidence"], step.confidence);
        EXPECT_EQ(check.details["evidenceSource"], "controlledTcpDownload+xrayDiagnosticLogs");
        if (key_count == 0) key_count = check.details.size();
        EXPECT_EQ(check.details.size(), key_count);
    }
    // The details table's keys plus the three of the annotation.
    EXPECT_EQ(key_count, 63u);
}

TEST(MediaCapacityVerdict, MessagesAsTheReportWritesThem) {
    MediaPerformanceFacts facts = every_finding();
    EXPECT_EQ(check_tcp_media_capacity(facts, RunnerInput{}).message,
              "The runtime was not connected, so TCP media capacity could not be estimated");
    facts.session_active = true;
    facts.evidence.media_direct_route_count = 0;
    EXPECT_EQ(check_tcp_media_capacity(facts, RunnerInput{}).message,
              "YouTube media traffic coincided with TCP socket resource pressure and WebSocket carrier churn; this "
              "can delay first playback, quality switches, and media prefetch");
    facts = MediaPerformanceFacts{};
    facts.session_active = facts.probe_usable = true;
    facts.average_mbps = 25.0;
    EXPECT_EQ(check_tcp_media_capacity(facts, RunnerInput{}).message,
              "TCP capacity appears usable, but the log window did not observe YouTube media segments");
}

// Xray access lines: a media CDN request through the proxy, one direct.
constexpr const char* kProxiedCdn =
    "2025/03/14 10:00:00 [Info] [70001] from tcp:127.0.0.1:50000 accepted tcp:rr1---sn-a.googlevideo.com:443 "
    "[tun-in -> proxy]";
constexpr const char* kDirectCdn =
    "2025/03/14 10:00:05 [Info] [70002] from tcp:127.0.0.1:50001 accepted tcp:rr2---sn-a.googlevideo.com:443 "
    "[tun-in -> direct]";
constexpr const char* kCdnRequest =
    "2025/03/14 10:00:00 [Info] [70001] proxy/vless/outbound: tunneling request to tcp:rr1---sn-a.googlevideo.com:443 "
    "via node.example.com:443";
// A carrier dial of that request at 10:00:01 and `millisecond`.
std::string carrier_dial(unsigned millisecond) {
    char time[16];
    std::snprintf(time, sizeof time, "%03u", millisecond);
    return std::string("2025/03/14 10:00:01.") + time +
           " [Info] [70001] transport/internet/websocket: creating connection to wss://node.example.com/ws";
}
constexpr const char* kAckTimeout = "2025/03/14 10:00:02 [Warning] [70009] mux: open ack timeout";
constexpr const char* kUdpPressure =
    "2025/03/14 10:00:03 [Warning] transport/internet/udp: no buffer space available";

RunnerInput connected(std::vector<std::string> tail, double average_mbps = 40.0) {
    RunnerInput input;
    input.after_runtime = json::Value{{"sessionActive", true}};
    input.throughput_probe = json::Value{{"status", "ok"}, {"averageMbps", average_mbps}};
    input.sing_box_diagnostic_logs = json::Value{{"captured", true}, {"logs", {{"access", {{"tail", tail}}}}}};
    return input;
}

// The same lines as one listed launch's: carrier dials tie to media requests
// only within a launch.
RunnerInput connected_launch(std::vector<std::string> tail) {
    RunnerInput input = connected({});
    input.sing_box_diagnostic_logs = json::Value{
        {"captured", true}, {"launches", {{{"launchId", "L1"}, {"logs", {{"access", {{"tail", tail}}}}}}}}};
    return input;
}

json::Value policy_without_budget() { return json::Value::object(); }

const DiagnosticCheckResult& capacity_of(const DiagnosticSection& section) { return section.items.at(0); }

TEST(MediaPerformanceSection, RowsTheCapturedLogsReach) {
    struct Row {
        const char* name;
        RunnerInput input;
        const char* diagnosis;
    };
    std::vector<std::string> churn;
    for (unsigned i = 0; i < 8; ++i) churn.push_back(carrier_dial(i * 100));
    churn.push_back(kCdnRequest);
    RunnerInput no_probe = connected({kProxiedCdn});
    no_probe.throughput_probe = nullptr;
    RunnerInput unusable = connected({kProxiedCdn});
    unusable.throughput_probe["nodeIdentityStable"] = false;
    RunnerInput other_case = connected({kProxiedCdn});
    other_case.throughput_probe["status"] = "OK";
    RunnerInput not_connected = connected({kDirectCdn});
    not_connected.after_runtime["sessionActive"] = "true";
    const std::vector<Row> rows = {
        {"not connected, whatever the logs", not_connected, "runtime_not_connected"},
        {"a direct media route", connected({kProxiedCdn, kDirectCdn}), "media_route_bypass_detected"},
        {"no probe", no_probe, "local_observability_limited"},
        {"an unstable node identity", unusable, "local_observability_limited"},
        {"a status in another case", other_case, "local_observability_limited"},
        {"eight carrier dials in one second", connected_launch(churn), "media_carrier_churn_suspected"},
        {"a slow node", connected({kProxiedCdn}, 9.99), "node_or_tunnel_throughput_low"},
        {"ack timeouts beside media", connected({kProxiedCdn, kAckTimeout}), "stream_budget_suspected"},
        {"media observed", connected({kProxiedCdn}), "capacity_sufficient_media_observed"},
        {"an ack timeout without media", connected({kAckTimeout}), "capacity_sufficient_media_not_observed"},
        {"nothing captured", connected({}), "capacity_sufficient_media_not_observed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DiagnosticSection section = build_media_performance_section(row.input, policy_without_budget);
        EXPECT_EQ(capacity_of(section).details["diagnosis"], row.diagnosis);
    }
    const DiagnosticSection churned = build_media_performance_section(connected_launch(churn), policy_without_budget);
    const json::Value& details = capacity_of(churned).details;
    // The eight dials and the tunnelled request itself.
    EXPECT_EQ(details["mediaCarrierAttemptCount"], 9u);
    EXPECT_EQ(details["mediaCarrierConnectionAttemptCount"], 9u);
    EXPECT_EQ(details["mediaCarrierConcurrencyWindowMs"], 1000u);
    EXPECT_EQ(details["mediaCarrierRecommendation"],
              "compare_limited_mux_experiment_before_changing_default_transport");
    RunnerInput with_mux = connected_launch(churn);
    with_mux.settings = json::Value{{"limitedMuxEnabled", true}};
    EXPECT_EQ(capacity_of(build_media_performance_section(with_mux, policy_without_budget))
                  .details["mediaCarrierRecommendation"],
              "verify_limited_mux_server_compatibility_and_compare_carrier_failures");
    with_mux.sing_box_diagnostic_logs = nullptr;
    EXPECT_EQ(capacity_of(build_media_performance_section(with_mux, policy_without_budget))
                  .details["mediaCarrierRecommendation"],
              "no_carrier_churn_signal");
}

TEST(MediaPerformanceSection, PressureLinesCountOnceAndTailLinesWithRepeats) {
    RunnerInput input = connected({kProxiedCdn, kAckTimeout, kAckTimeout, kUdpPressure});
    input.sing_box_diagnostic_logs["logs"]["access"]["socketPressureLines"] = {kUdpPressure, kUdpPressure};
    input.sing_box_diagnostic_logs["logs"]["error"] = {{"socketPressureLines", {"tcp: buffer full", kAckTimeout}}};
    EXPECT_EQ(collect_media_pressure_lines(input),
              (std::vector<std::string>{kProxiedCdn, kAckTimeout, kUdpPressure, "tcp: buffer full"}));
    EXPECT_EQ(collect_media_tail_lines(input).size(), 4u);
    const json::Value details =
        capacity_of(build_media_performance_section(input, policy_without_budget)).details;
    EXPECT_EQ(details["udpBufferPressureCount"], 1u);
    EXPECT_EQ(details["bufferPressureCount"], 1u);
    EXPECT_EQ(details["tcpBufferPressureCount"], 1u);
    EXPECT_EQ(details["otherSocketPressureCount"], 0u);
    EXPECT_EQ(details["ackTimeoutCount"], 2u);  // the pressure list's copy is not counted
    EXPECT_EQ(details["quicFallbackEvidence"], details["phaseTiming"]);
}

TEST(MediaPerformanceSection, StreamBudgetFromTheSummaryElseThePolicy) {
    struct Row {
        const char* name;
        const char* summary;
        const char* policy;
        json::Value budget;
        int policy_calls;
    };
    const std::vector<Row> rows = {
        {"0 from the summary", R"({"remarks": {"networkProfile": {"streamBudget": {"preferredStreamBudget": 0}}}})",
         R"({"preferredStreamBudget": 96})", 0u, 0},
        {"-1 is none", R"({"remarks": {"networkProfile": {"streamBudget": {"preferredStreamBudget": -1}}}})",
         R"({"preferredStreamBudget": 96})", 96u, 1},
        {"12.5 is none", R"({"remarks": {"networkProfile": {"streamBudget": {"preferredStreamBudget": 12.5}}}})",
         R"({"preferredStreamBudget": 48})", 48u, 1},
        {"neither", "null", R"({"preferredStreamBudget": "96"})", nullptr, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunnerInput input = connected({});
        input.sing_box_config_summary_after = json::Value::parse(row.summary);
        int calls = 0;
        const DiagnosticSection section = build_media_performance_section(input, [&] {
            ++calls;
            return json::Value::parse(row.policy);
        });
        EXPECT_EQ(capacity_of(section).details["preferredStreamBudget"], row.budget);
        EXPECT_EQ(calls, row.policy_calls);
    }
}

TEST(MediaPerformanceSection, StreamBudgetFromTheSettingsTheStoreWrote) {
    pyrrox::testing::TempMachine machine;
    settings::SettingsSnapshot snapshot;
    snapshot.revision = 1;
    snapshot.settings.network_profile = settings::NetworkProfile::Throughput;
    ASSERT_TRUE(write_file_atomically(settings::settings_file_path().value(), snapshot.to_file_text()));
    ASSERT_TRUE(settings::load_app_settings());
    RunnerInput input = connected({});
    input.sing_box_config_summary_after =
        json::Value::parse(R"({"remarks": {"quicPolicy": {"fastFail": true}}})");
    const DiagnosticSection section = build_media_performance_section(input);
    EXPECT_EQ(capacity_of(section).details["preferredStreamBudget"], 96u);
    EXPECT_EQ(capacity_of(section).details["quicFastFail"], true);
}

TEST(MediaPerformanceSection, ThreeItemsCarryingTheRestorationChecks) {
    RunnerInput input = connected({kProxiedCdn});
    input.node_selection_invariant = json::Value{{"selectionUnchanged", true}, {"runtimeRestored", true}};
    input.media_ab_test = json::Value{{"status", "skipped"}};
    const DiagnosticSection section = build_media_performance_section(input, policy_without_budget);
    EXPECT_EQ(section.key, "media-performance");
    EXPECT_EQ(section.title, "Media Performance Diagnostics");
    ASSERT_EQ(section.items.size(), 3u);
    EXPECT_EQ(section.items[1].name, "diagnostic-node-selection-invariant");
    EXPECT_EQ(section.items[1].status, DiagnosticStatus::Pass);
    EXPECT_EQ(section.items[2].name, "diagnostic-runtime-restoration");
    EXPECT_EQ(section.items[2].status, DiagnosticStatus::Pass);
    EXPECT_EQ(section.status, DiagnosticStatus::Pass);
    RunnerInput unrestored = input;
    unrestored.node_selection_invariant.erase("runtimeRestored");
    EXPECT_EQ(build_media_performance_section(unrestored, policy_without_budget).status, DiagnosticStatus::Fail);
    const json::Value& details = capacity_of(section).details;
    EXPECT_EQ(details["throughputComparison"]["schema"], "tcp-throughput-comparison-v1");
    EXPECT_EQ(details["mediaAbTest"], input.media_ab_test);
    EXPECT_EQ(details["throughputProbe"], input.throughput_probe);
    EXPECT_EQ(details["averageMbps"], 40.0);
    EXPECT_EQ(details["p10Mbps"], nullptr);
    EXPECT_EQ(details["capacityClass"], nullptr);
    EXPECT_EQ(details["googlevideoCount"], 1u);
    EXPECT_EQ(details["serverUdpUnsupported"], true);
    EXPECT_EQ(details["highBitrateGuidance"].size(), 4u);
    EXPECT_TRUE(details["scanWindowLimits"].is_object());
}

}  // namespace media_performance_test
}  // namespace pyrrox::diagnostic_checks
