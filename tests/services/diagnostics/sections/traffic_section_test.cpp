// The traffic counters section: the seven rows and the four interpretations
// in their first-match orders, the probe samples before the legacy ones,
// totals only as non-negative integers, the delta never below 0, and the
// source words compared without letter case while the cache reasons are exact.
#include "services/diagnostics/sections/traffic_section.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/json/text_reader.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_sections {
namespace traffic_section_test {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;

Value parsed(const std::string& text) { return *json::parse(text); }

constexpr const char* kSkipped = "Runtime is not connected; traffic counter comparison was skipped";
constexpr const char* kIncreased = "Traffic counters increased after proxy diagnostics";
constexpr const char* kMarked =
    "Proxy diagnostics generated traffic, but the latest traffic sample was marked unavailable; cached counters "
    "cannot confirm the data-plane result";
constexpr const char* kNotIncreased = "Proxy diagnostics generated traffic, but the runtime counters did not increase";
constexpr const char* kZeroRate =
    "Traffic counters changed while the returned rate was zero; cache age and rate state are required to interpret "
    "this sample";
constexpr const char* kCached =
    "Traffic sampling returned a cached snapshot; the current window cannot distinguish idle traffic from an "
    "unrefreshed counter";
constexpr const char* kLimited =
    "Traffic sampling was limited; current data cannot confirm whether proxy traffic was counted";

constexpr const char* kReachable = R"({"localProxy":{"targets":[{"reachable":false},{"reachable":true}]}})";

DiagnosticCheckResult check_of(const RunnerInput& input) {
    FakeTime time;
    const DiagnosticSection section = build_traffic_section(input, time);
    EXPECT_EQ(section.key, "traffic");
    EXPECT_EQ(section.title, "Traffic Counters");
    EXPECT_EQ(section.items.size(), 1u);
    return section.items.at(0);
}

TEST(TrafficSection, RowsInterpretationsAndAnnotationInTheirOrders) {
    const struct {
        const char* name;
        const char* session;
        const char* after;
        const char* proxy;
        DiagnosticStatus status;
        const char* message;
        const char* interpretation;
        const char* category;
        const char* confidence;
    } rows[] = {
        {"not connected, whatever the counters", "false", R"({"downTotal":500})", kReachable,
         DiagnosticStatus::Skipped, kSkipped, "counter_delta_and_runtime_state", "functional", "high"},
        {"increased", "true", R"({"downTotal":500,"source":"singBoxStats","rateState":"initial"})", "null",
         DiagnosticStatus::Pass, kIncreased, "initial_sample_has_no_prior_interval", "functional", "high"},
        {"increased but marked failed", "true", R"({"downTotal":500,"failureReason":"timeout"})", kReachable,
         DiagnosticStatus::Limited, kMarked, "cached_sample_marked_unavailable", "observability", "high"},
        {"an exact cache reason is a failure", "true",
         R"({"source":"serviceCache","cacheReason":"runtime_health_unavailable"})", kReachable,
         DiagnosticStatus::Limited, kMarked, "cached_sample_marked_unavailable", "observability", "medium"},
        {"the stats source in capitals did not grow", "true", R"({"downTotal":100,"source":"SINGBOXSTATS"})",
         kReachable, DiagnosticStatus::Warn, kNotIncreased, "counter_delta_and_runtime_state", "functional", "high"},
        {"a cache reason in capitals is none", "true",
         R"({"downTotal":100,"source":"singboxstats","cacheReason":"STATS_QUERY_FAILED"})", kReachable,
         DiagnosticStatus::Warn, kNotIncreased, "counter_delta_and_runtime_state", "functional", "high"},
        {"cache growth at a zero rate, failed, no probe", "true",
         R"({"upTotal":60,"source":"ServiceCache","downRate":0,"cacheReason":"stats_query_failed"})", "null",
         DiagnosticStatus::Limited, kZeroRate, "cached_sample_marked_unavailable", "observability", "high"},
        {"cache, no growth", "true", R"({"downTotal":100,"upTotal":50,"source":"serviceCache","downRate":0})",
         "null", DiagnosticStatus::Limited, kCached, "cached_sample_requires_age_and_reason_for_interpretation",
         "observability", "medium"},
        {"nothing to go on", "true", R"({"downTotal":500.0,"upTotal":-1})", "null", DiagnosticStatus::Limited,
         kLimited, "counter_delta_and_runtime_state", "observability", "medium"},
        {"no after sample", "true", "null", kReachable, DiagnosticStatus::Limited, kLimited,
         "counter_delta_and_runtime_state", "functional", "medium"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunnerInput input;
        input.after_runtime = Value{{"sessionActive", parsed(row.session)}};
        input.traffic_before_probe = parsed(R"({"downTotal":100,"upTotal":50,"source":"singBoxStats"})");
        input.traffic_after_probe = parsed(row.after);
        input.proxy_diagnostics_after = parsed(row.proxy);
        const DiagnosticCheckResult check = check_of(input);
        EXPECT_EQ(check.name, "traffic-snapshot");
        EXPECT_EQ(check.status, row.status);
        EXPECT_EQ(check.message, row.message);
        EXPECT_EQ(check.details["interpretation"], row.interpretation);
        EXPECT_EQ(check.details["reasonCategory"], row.category);
        EXPECT_EQ(check.details["confidence"], row.confidence);
        EXPECT_EQ(check.details["evidenceSource"], "singBoxStats");
    }
}

TEST(TrafficSection, ZeroRateWithCounterGrowth) {
    const struct {
        const char* after;
        bool flag;
    } rows[] = {
        {R"({"downTotal":200,"downRate":0.0,"upRate":-1})", true},
        {R"({"upTotal":1})", true},
        {R"({"downTotal":200,"downRate":"fast"})", true},
        {R"({"downTotal":200,"upRate":1.5})", false},
        {R"({"downTotal":100,"downRate":0})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.after);
        RunnerInput input;
        input.after_runtime = parsed(R"({"sessionActive":true})");
        input.traffic_before_probe = parsed(R"({"downTotal":100,"upTotal":0})");
        input.traffic_after_probe = parsed(row.after);
        EXPECT_EQ(check_of(input).details["zeroRateWithCounterGrowth"], row.flag);
    }
}

TEST(TrafficSection, TheFifteenDetailsAndTheLegacySamples) {
    RunnerInput input;
    input.after_runtime = parsed(R"({"sessionActive":true})");
    input.traffic_before = parsed(R"({"downTotal":100,"upTotal":80})");
    input.traffic_after = parsed(R"({"downTotal":90,"upTotal":95})");
    const DiagnosticCheckResult legacy = check_of(input);
    EXPECT_EQ(legacy.status, DiagnosticStatus::Pass);
    EXPECT_EQ(legacy.details,
              parsed(R"({"beforeProbe":{"downTotal":100,"upTotal":80},"afterProbe":{"downTotal":90,"upTotal":95},
                  "legacyBefore":{"downTotal":100,"upTotal":80},"legacyAfter":{"downTotal":90,"upTotal":95},
                  "delta":{"downTotal":0,"upTotal":15},"proxyProbeSuccess":false,"trafficSource":"none",
                  "usedCache":false,"sampleAgeMs":null,"cacheReason":null,"rateState":null,"cacheFailure":false,
                  "zeroRateWithCounterGrowth":true,"interpretation":"counter_delta_and_runtime_state",
                  "failureReason":null,"reasonCategory":"functional","confidence":"high",
                  "evidenceSource":"singBoxStats"})"));

    // The probe samples come first; the legacy ones are still copied.
    input.traffic_before_probe = parsed(R"({"downTotal":10})");
    input.traffic_after_probe =
        parsed(R"({"downTotal":5,"sampleAgeMs":1200,"cacheReason":"fresh","rateState":"steady","failureReason":7})");
    const DiagnosticCheckResult probe = check_of(input);
    EXPECT_EQ(probe.details["beforeProbe"], input.traffic_before_probe);
    EXPECT_EQ(probe.details["legacyAfter"], input.traffic_after);
    EXPECT_EQ(probe.details["delta"], parsed(R"({"downTotal":0,"upTotal":0})"));
    EXPECT_EQ(probe.details["sampleAgeMs"], 1200);
    EXPECT_EQ(probe.details["cacheReason"], "fresh");
    EXPECT_EQ(probe.details["rateState"], "steady");
    EXPECT_EQ(probe.details["failureReason"], nullptr);
    EXPECT_EQ(probe.details["cacheFailure"], false);
    EXPECT_EQ(probe.status, DiagnosticStatus::Limited);
}

}  // namespace traffic_section_test
}  // namespace pyrrox::diagnostic_sections
