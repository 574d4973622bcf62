// Runs the throughput verdicts over a runner input document, for a reviewer,
// and prints one compact JSON object: the probe measurements, the node-quality
// reference, the probe-window correlation record (its report JSON), the counts
// of matched, causal and grace-only lines, the log coverage flags, the
// kernel-log evidence of the causal lines and the primary diagnosis.
//   diagnostic_verdicts_probe <document> [<kernel log file>]
// <document> is JSON text, @<file> or - for standard input; its
// `throughputProbe`, `nodeSelectionInvariant`, `settings`,
// `singBoxConfigSummaryAfter` and `singBoxDiagnosticLogs` members are read
// (absent ones as null). The captured lines are those of
// `singBoxDiagnosticLogs`; with a kernel log file, its lines instead (as the
// kernel writes them, one a line), all of one launch "launch-1".
// Exit status 0 with a result, 1 for a document that does not parse or a file
// that cannot be read, 2 for bad usage.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/verdicts/diagnosis_inputs.h"
#include "services/diagnostics/verdicts/log_coverage_flags.h"
#include "services/diagnostics/verdicts/primary_diagnosis.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"
#include "services/diagnostics/verdicts/probe_window_captured_lines.h"
#include "services/diagnostics/verdicts/probe_window_correlation.h"
#include "services/diagnostics/verdicts/quality_reference.h"
#include "services/diagnostics/verdicts/throughput_measurements.h"

using namespace pyrrox;
using namespace pyrrox::diagnostic_verdicts;
using json::Value;

namespace {

Value number(std::optional<double> x) { return x && std::isfinite(*x) ? Value(*x) : Value(nullptr); }

Value measurements_json(const ThroughputMeasurements& m) {
    return {{"probeStatus", m.probe_status},
            {"measurementUsable", m.measurement_usable},
            {"nodeIdentityStable", m.node_identity_stable},
            {"nodeIdentityEvidencePresent", m.node_identity_evidence_present},
            {"probeValidForComparison", m.probe_valid_for_comparison},
            {"selectedNodeId", json::or_null(m.selected_node_id)},
            {"averageMbps", number(m.average_mbps)},
            {"averageMbpsUsable", m.average_mbps_usable},
            {"sustainedAverageMbps", number(m.sustained_average_mbps)},
            {"sustainedAverageMbpsUsable", m.sustained_average_mbps_usable},
            {"samples", m.samples},
            {"sortedSamples", m.sorted_samples},
            {"sampleCount", m.sample_count},
            {"p10Mbps", number(m.p10_mbps)},
            {"p50Mbps", number(m.p50_mbps)},
            {"p95Mbps", number(m.p95_mbps)},
            {"sampleAggregationBasis", m.sample_aggregation_basis},
            {"firstHalfAverageMbps", number(m.first_half_average_mbps)},
            {"secondHalfAverageMbps", number(m.second_half_average_mbps)},
            {"tailDegradationRatio", number(m.tail_degradation_ratio)},
            {"sampleSpreadRatio", number(m.sample_spread_ratio)},
            {"sampleCoefficientOfVariation", number(m.sample_coefficient_of_variation)},
            {"elapsedMs", json::or_null(m.elapsed_ms)},
            {"responseHeadersElapsedMs", json::or_null(m.response_headers_elapsed_ms)},
            {"firstBodyByteElapsedMs", json::or_null(m.first_body_byte_elapsed_ms)},
            {"startupOverheadMs", json::or_null(m.startup_overhead_ms)},
            {"startupOverheadRatio", number(m.startup_overhead_ratio)},
            {"completionReason", json::or_null(m.completion_reason)},
            {"completedMaxBytes", m.completed_max_bytes},
            {"timeoutBudgetReached", m.timeout_budget_reached},
            {"readErrorPresent", m.read_error_present},
            {"bodyStallObserved", m.body_stall_observed},
            {"bodyGrowthObserved", json::or_null(m.body_growth_observed)},
            {"contentLength", json::or_null(m.content_length)},
            {"readCount", json::or_null(m.read_count)},
            {"maxReadGapMs", json::or_null(m.max_read_gap_ms)},
            {"lastReadOffsetMs", json::or_null(m.last_read_offset_ms)},
            {"bodyStallThresholdMs", json::or_null(m.body_stall_threshold_ms)},
            {"transferEncoding", json::or_null(m.transfer_encoding)},
            {"contentType", json::or_null(m.content_type)},
            {"tailDrop", m.tail_drop},
            {"rateDegraded", m.rate_degraded},
            {"lowRate", m.low_rate}};
}

Value reference_json(const NodeQualityReference& r) {
    return {{"baselineStatus", r.baseline_status},
            {"selectedHistoricalMbps", number(r.selected_historical_mbps)},
            {"selectedHistoricalSampleCount", json::or_null(r.selected_historical_sample_count)},
            {"otherNodeBandwidths", r.other_node_bandwidths},
            {"comparableOtherNodeCount", r.comparable_other_node_count},
            {"otherNodeBandwidthMedianMbps", number(r.other_node_bandwidth_median_mbps)},
            {"otherNodeBandwidthBestMbps", number(r.other_node_bandwidth_best_mbps)},
            {"otherNodeBandwidthWorstMbps", number(r.other_node_bandwidth_worst_mbps)},
            {"localReferenceAvailable", r.local_reference_available},
            {"materiallyBelowReference", r.materially_below_reference},
            {"referenceSource", json::or_null(r.reference_source)},
            {"referenceMbps", number(r.reference_mbps)}};
}

Value coverage_json(const KernelLogCoverageFlags& f) {
    return {{"logCaptured", f.log_captured},
            {"tailWindowLimited", f.tail_window_limited},
            {"coverageLimited", f.coverage_limited},
            {"mediaEvidenceLimited", f.media_evidence_limited}};
}

Value evidence_json(const LogEvidence& e) {
    return {{"dnsRelatedEvidenceLineCount", e.dns_related_evidence_line_count},
            {"transportEvidenceLineCount", e.transport_evidence_line_count},
            {"socketErrorLineCount", e.socket_error_line_count},
            {"socketErrorLines", e.socket_error_lines},
            {"socketErrorClassCounts", e.socket_error_class_counts},
            {"patternCounters", e.pattern_counters},
            {"dnsPatternCounters", e.dns_pattern_counters},
            {"transportPatternCounters", e.transport_pattern_counters},
            {"allLogContextDeadlineCount", e.all_log_context_deadline_count},
            {"allLogOsError11004Count", e.all_log_os_error11004_count},
            {"normalWebsocketClose1000Count", e.normal_websocket_close1000_count},
            {"dnsContextDeadlineCount", e.dns_context_deadline_count},
            {"dnsOsError11004Count", e.dns_os_error11004_count},
            {"ackTimeoutCount", e.ack_timeout_count},
            {"udpBufferPressureCount", e.udp_buffer_pressure_count},
            {"tcpBufferPressureCount", e.tcp_buffer_pressure_count},
            {"otherSocketPressureCount", e.other_socket_pressure_count},
            {"tlsOrHttpFailureCount", e.tls_or_http_failure_count},
            {"proxyRejectCount", e.proxy_reject_count},
            {"wsasendErrorCount", e.wsasend_error_count},
            {"connectionAbortedCount", e.connection_aborted_count},
            {"dataPlaneContextDeadlineCount", e.data_plane_context_deadline_count},
            {"remoteDohConfigured", e.remote_doh_configured},
            {"remoteDohActivityCount", e.remote_doh_activity_count},
            {"remoteDohFailureCount", e.remote_doh_failure_count},
            {"transportErrorCount", e.transport_error_count},
            {"mediaDirectRouteCount", e.media_direct_route_count},
            {"proxyRouteCount", e.proxy_route_count},
            {"directRouteCount", e.direct_route_count},
            {"confirmedMediaErrorLikeCount", e.confirmed_media_error_like_count},
            {"mediaCarrierAttemptCount", e.media_carrier_attempt_count},
            {"mediaCarrierFailureCount", e.media_carrier_failure_count},
            {"mediaCarrierRetryCount", e.media_carrier_retry_count},
            {"mediaCarrierConcurrentWindowPeak", e.media_carrier_concurrent_window_peak},
            {"mediaCarrierConcurrentWindowCount", e.media_carrier_concurrent_window_count},
            {"mediaSocketPressureCount", e.media_socket_pressure_count},
            {"mediaRequestCount", e.media_request_count},
            {"googlevideoCount", e.googlevideo_count},
            {"videoPlaybackCount", e.video_playback_count},
            {"mediaCdnSeen", e.media_cdn_seen},
            {"limitedMuxEnabled", e.limited_mux_enabled},
            {"mediaCarrierChurnSuspected", e.media_carrier_churn_suspected},
            {"mediaSocketPressureSuspected", e.media_socket_pressure_suspected},
            {"mediaCarrierRecommendation", e.media_carrier_recommendation},
            {"preferredStreamBudget", json::or_null(e.preferred_stream_budget)},
            {"streamBudgetSuspected", e.stream_budget_suspected},
            {"dnsStartupPenalty", e.dns_startup_penalty},
            {"transportInstability", e.transport_instability},
            {"logCorrelationLimited", e.log_correlation_limited},
            {"transportLogObservationLimited", e.transport_log_observation_limited}};
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::printf("cannot read %s\n", path.c_str());
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::optional<Value> document(const std::string& argument) {
    std::optional<std::string> source = argument;
    if (argument == "-") {
        source = std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else if (argument.starts_with("@")) {
        source = read_text(argument.substr(1));
    }
    if (!source) return std::nullopt;
    auto parsed = json::parse(*source);
    if (!parsed) {
        std::printf("refused: %s\n", parsed.failure().text().c_str());
        return std::nullopt;
    }
    return std::move(*parsed);
}

std::vector<diagnostic_log_evidence::KernelLogLine> log_lines(const std::string& text) {
    std::vector<diagnostic_log_evidence::KernelLogLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
            lines.push_back(diagnostic_log_evidence::read_kernel_log_line(line, "launch-launch-1-access-tail", "launch-1"));
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <document> [<kernel log file>]\n", argv[0]);
        return 2;
    }
    auto document_value = document(argv[1]);
    if (!document_value) return 1;
    diagnostic_model::RunnerInput input;
    input.throughput_probe = json::member_or_null(*document_value, "throughputProbe");
    input.node_selection_invariant = json::member_or_null(*document_value, "nodeSelectionInvariant");
    input.settings = json::member_or_null(*document_value, "settings");
    input.sing_box_config_summary_after = json::member_or_null(*document_value, "singBoxConfigSummaryAfter");
    input.sing_box_diagnostic_logs = json::member_or_null(*document_value, "singBoxDiagnosticLogs");
    std::vector<diagnostic_log_evidence::KernelLogLine> lines;
    if (argc == 3) {
        auto text = read_text(argv[2]);
        if (!text) return 1;
        lines = log_lines(*text);
    } else {
        lines = collect_probe_window_captured_lines(input.sing_box_diagnostic_logs);
    }
    const Value& probe = input.throughput_probe;
    const auto measurements = read_throughput_measurements(probe, input.node_selection_invariant);
    const auto reference =
        read_node_quality_reference(json::member_or_null(probe, "qualityBaselineBefore"), measurements);
    const auto window = correlate_probe_window(probe, std::move(lines));
    const KernelLogCoverageFlags coverage = read_kernel_log_coverage_flags(input);
    const LogEvidence evidence = derive_log_evidence(input, window, measurements, coverage);
    const DiagnosisInputs in = gather_diagnosis_inputs(measurements, reference, evidence);
    const PrimaryDiagnosis diagnosis = choose_primary_diagnosis(in);

    const Value out = {
        {"measurements", measurements_json(measurements)},
        {"reference", reference_json(reference)},
        {"correlation", probe_window_log_correlation_to_json(window.correlation)},
        {"matchedLineCount", window.matched.size()},
        {"causalLineCount", window.causal.size()},
        {"graceOnlyLineCount", window.grace_only.size()},
        {"logCoverage", coverage_json(coverage)},
        {"logEvidence", evidence_json(evidence)},
        {"probeBudgetExhaustedAtLowRate", probe_budget_exhausted_at_low_rate(in)},
        {"diagnosis",
         {{"code", diagnosis.code},
          {"status", diagnosis.status},
          {"confidence", diagnosis.confidence},
          {"message", diagnosis.message}}}};
    std::printf("%s\n", json::to_compact(out).c_str());
    return 0;
}
