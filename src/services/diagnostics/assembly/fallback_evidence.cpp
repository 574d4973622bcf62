#include "services/diagnostics/assembly/fallback_evidence.h"

#include <initializer_list>
#include <optional>
#include <string_view>

#include "services/diagnostics/assembly/fallback_summaries.h"
#include "services/diagnostics/evidence/value_normalizer.h"

namespace pyrrox::diagnostic_assembly {

namespace {

// The value at `path` through objects only; none when a step is missing.
std::optional<json::Value> resolve(const json::Value& value, std::initializer_list<std::string_view> path) {
    const json::Value* at = &value;
    for (std::string_view step : path) {
        if (!at->is_object()) return std::nullopt;
        auto found = at->find(step);
        if (found == at->end()) return std::nullopt;
        at = &*found;
    }
    return *at;
}

// The current summary's value at `path`, and only when it resolves to
// nothing the legacy `xrayConfigSummaryAfter`'s; never the `kernel…` name.
json::Value config_summary_value(const json::Value& input, std::initializer_list<std::string_view> path) {
    const json::Value current = json::member_or_null(input, "singBoxConfigSummaryAfter");
    if (auto found = resolve(current, path)) return *found;
    const json::Value legacy = json::member_or_null(input, "xrayConfigSummaryAfter");
    return resolve(legacy, path).value_or(nullptr);
}

bool present(const json::Value& object, std::string_view key) { return !json::member_or_null(object, key).is_null(); }

}  // namespace

json::Value fallback_connection_attempt(const json::Value& input) {
    const json::Value attempt = json::member_or_null(input, "connectionAttemptResult");
    json::Value record = project_members(attempt, {"baselineDesiredRunning", "baselineRuntimeStatus",
                                                   "baselineSessionActive", "diagnosticOwnedIntentRevision",
                                                   "reason", "status"});
    record["errorPresent"] = present(attempt, "error");
    record["hostStartErrorPresent"] = present(attempt, "hostStartError");
    record["traceStatus"] = resolve(attempt, {"trace", "status"}).value_or(nullptr);
    return record;
}

json::Value build_fallback_evidence(const json::Value& input) {
    json::Value evidence = project_members(input, {"temporaryConnectionUsed", "recoveryResult", "diagnosticTimeline",
                                                   "runtimeAttemptTrace"});
    evidence["connectionAttemptResult"] = fallback_connection_attempt(input);
    evidence["singBoxDiagnosticLogs"] = fallback_log_evidence(input);
    evidence["throughputProbe"] = project_members(
        json::member_or_null(input, "throughputProbe"),
        {"averageMbps",
         "bodyBytes",
         "bodyGrowthObserved",
         "bodyReadComplete",
         "bodyReadLimited",
         "bodyStallObserved",
         "bodyStallThresholdMs",
         "bodyTransferElapsedMs",
         "bounded",
         "capacityClass",
         "completedMaxBytes",
         "completionReason",
         "contentLength",
         "contentType",
         "elapsedMs",
         "eofObserved",
         "errorClass",
         "firstBodyByteElapsedMs",
         "firstHalfAverageMbps",
         "httpStatus",
         "lastReadOffsetMs",
         "maxBytes",
         "maxDurationMs",
         "maxReadGapMs",
         "measurementUsable",
         "nodeIdentityStable",
         "nodeQualityRecorded",
         "p10Mbps",
         "p50Mbps",
         "p95Mbps",
         "peakMbps",
         "probeFinishedAt",
         "probeRequestStartedAt",
         "probeStartedAt",
         "probeTransferFinishedAt",
         "qualityBaselineBefore",
         "readCount",
         "reason",
         "responseCloseBasis",
         "responseClosedAt",
         "responseHeadersElapsedMs",
         "sampleAggregationBasis",
         "sampleCoefficientOfVariation",
         "sampleCount",
         "sampleDistributionBasis",
         "sampleIntervalMs",
         "sampleRateBasis",
         "sampleSpreadRatio",
         "sampleWindows",
         "secondHalfAverageMbps",
         "sessionActiveAfter",
         "startupOverheadMs",
         "startupOverheadRatio",
         "status",
         "sustainedAverageMbps",
         "tailDegradationRatio",
         "timeoutBudgetReached",
         "timingSource",
         "totalBytes",
         "transferEncoding",
         "viaLocalProxy"});
    evidence["tcpThroughputComparison"] = build_fallback_throughput_comparison(input);
    evidence["nodeSelectionInvariant"] = summarize_node_selection_invariant(input);
    for (std::string_view member : {"beforeRuntime", "afterRuntime", "finalRuntime"}) {
        evidence[std::string(member)] = summarize_runtime_snapshot(input, member);
    }
    evidence["singBoxRuleChecks"] = config_summary_value(input, {"routing", "ruleChecks"});
    evidence["singBoxConfigStatus"] = config_summary_value(input, {"status"});
    return diagnostic_evidence::normalize_diagnostic_value(evidence, "", false);
}

}  // namespace pyrrox::diagnostic_assembly
