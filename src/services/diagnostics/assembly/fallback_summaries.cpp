#include "services/diagnostics/assembly/fallback_summaries.h"

#include <string>

namespace pyrrox::diagnostic_assembly {

namespace {

constexpr std::string_view kMessage =
    "The main-process fallback retained the raw throughput timing, baseline and log evidence; causal comparison was "
    "not rendered";

}  // namespace

json::Value project_members(const json::Value& source, std::initializer_list<std::string_view> names) {
    json::Value out = json::Value::object();
    for (std::string_view name : names) out[std::string(name)] = json::member_or_null(source, name);
    return out;
}

json::Value fallback_log_evidence(const json::Value& input) {
    if (input.is_object() && input.contains("singBoxDiagnosticLogs")) return input["singBoxDiagnosticLogs"];
    return json::member_or_null(input, "xrayDiagnosticLogs");
}

json::Value summarize_runtime_snapshot(const json::Value& input, std::string_view member) {
    return project_members(json::member_or_null(input, member),
                           {"enforcementState", "failureReason", "lastTransitionReason", "proxyHealth", "proxyMode",
                            "proxyStatus", "proxyType", "runtimeStatus", "runtimeUiPhase", "sessionActive"});
}

json::Value build_fallback_throughput_comparison(const json::Value& input) {
    const json::Value probe = json::member_or_null(input, "throughputProbe");
    json::Value record = json::Value::object();
    record["schema"] = "tcp-throughput-comparison-v1";
    record["status"] = "limited";
    record["primaryDiagnosis"] = "report_generation_failed";
    record["confidence"] = "high";
    record["message"] = kMessage;
    record["probe"] = project_members(
        probe, {"averageMbps",           "bodyGrowthObserved",      "bodyReadComplete",        "bodyReadLimited",
                "bodyStallObserved",     "bodyStallThresholdMs",    "bodyTransferElapsedMs",   "completionReason",
                "contentLength",         "contentType",             "eofObserved",             "firstBodyByteElapsedMs",
                "lastReadOffsetMs",      "maxReadGapMs",            "probeRequestStartedAt",   "probeTransferFinishedAt",
                "readCount",             "responseCloseBasis",      "responseClosedAt",        "responseHeadersElapsedMs",
                "sampleAggregationBasis", "sampleDistributionBasis", "sampleWindows",          "selectedNodeId",
                "status",                "sustainedAverageMbps",    "transferEncoding"});
    record["qualityBaselineBefore"] = json::member_or_null(probe, "qualityBaselineBefore");
    record["logEvidence"] = fallback_log_evidence(input);
    record["comparisonScope"] = {
        {"baseline", "sameClientNodeQualityBeforeCurrentProbe"},
        {"currentProbeViaLocalProxy", json::member_or_null(probe, "viaLocalProxy")},
        {"externalClientComparisonUsed", false},
        {"probeAuthority", "desktop_external_tcp_capacity_estimate"},
        {"zovedoraAuthoritativeProbe", "remoteControlPlaneOrGatewayThroughput"},
    };
    return record;
}

json::Value summarize_node_selection_invariant(const json::Value& input) {
    return project_members(json::member_or_null(input, "nodeSelectionInvariant"),
                           {"appliedIntentRevisionAfter", "appliedIntentRevisionBefore", "connectionIntentPreserved",
                            "desiredRunningAfter", "desiredRunningBefore", "diagnosticMutationPerformed",
                            "diagnosticOwnedIntentRevision", "intentRevisionAfter", "intentRevisionBefore",
                            "preexistingFailurePreserved", "restorationStatus", "runtimeRestored", "runtimeStatusAfter",
                            "runtimeStatusBefore", "selectionUnchanged", "sessionActiveAfter", "sessionActiveBefore",
                            "sessionExpectationMet"});
}

}  // namespace pyrrox::diagnostic_assembly
