/*
 * Builds the JSON document that compares the probe's TCP throughput with the node's local baseline
 * and with the kernel log. The top function runs a chain in which each stage feeds later ones:
 * measurements, quality reference, correlated log window, coverage flags, log evidence, and from
 * these the primary diagnosis and the findings. The helpers above it turn those results into the
 * document's sections and reach no diagnosis of their own. No state outlives a call. Missing
 * optional figures mostly appear as null, so a reader can tell an unknown value from a measured
 * zero.
 */
#include "services/diagnostics/verdicts/throughput_comparison.h"

#include <algorithm>
#include <span>

#include "services/diagnostics/evaluation/kernel_log_coverage.h"
#include "services/diagnostics/log_evidence/media_evidence_json.h"
#include "services/diagnostics/verdicts/comparison_values.h"
#include "services/diagnostics/verdicts/diagnosis_inputs.h"
#include "services/diagnostics/verdicts/log_coverage_flags.h"
#include "services/diagnostics/verdicts/primary_diagnosis.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"
#include "services/diagnostics/verdicts/probe_readers.h"
#include "services/diagnostics/verdicts/probe_window_captured_lines.h"
#include "services/diagnostics/verdicts/probe_window_correlation.h"
#include "services/diagnostics/verdicts/quality_reference.h"
#include "services/diagnostics/verdicts/throughput_findings.h"
#include "services/diagnostics/verdicts/throughput_measurements.h"

namespace pyrrox::diagnostic_verdicts {
namespace {

using json::or_null;
using json::Value;

// Caps the grace records written out, not the count reported beside them: with 30 grace lines,
// graceEvidenceLineCount says 30 while graceEvidence is built from the first 12.
inline constexpr std::size_t kKeptGraceLines = 12;

// The probe's member of that kind, else null; nothing of a probe that is no object.
Value probe_text(const Value& probe, std::string_view key) { return or_null(text_at(probe, key)); }
// A member of another type, such as the string "true", gives null like an absent one. Null
// therefore means that the probe made no usable statement, which differs from a stated false.
Value probe_flag(const Value& probe, std::string_view key) {
    const Value* found = member(probe, key);
    return found && found->is_boolean() ? *found : Value(nullptr);
}
// An absent count stays null; turning it into 0 would claim that zero bytes or zero milliseconds
// had been measured.
Value probe_count(const Value& probe, std::string_view key) { return or_null(count_at(probe, key)); }

// Most members come from the measurements already read into `m`, so the document shows the same
// values the diagnosis worked with; the probe itself is read just for members passed through.
// comparisonRateMbps repeats averageMbps on purpose of its basis text: the quality reference is
// tested against the average, not the sustained rate. If the rate used there changes, the rate and
// the basis here have to change with it.
Value probe_object(const Value& probe, const ThroughputMeasurements& m) {
    // This member and sampleWindows are copied as they stand, with no check of their type. When
    // absent, the first is replaced by a fixed description and the second by null.
    const Value* distribution = member(probe, "sampleDistributionBasis");
    const Value* windows = member(probe, "sampleWindows");
    return {{"status", m.probe_status},
            {"selectedNodeId", or_null(m.selected_node_id)},
            {"measurementUsable", m.measurement_usable},
            {"nodeIdentityStable", m.node_identity_stable},
            {"nodeIdentityEvidencePresent", m.node_identity_evidence_present},
            {"averageMbps", average_mbps_or_null(m)},
            {"sustainedAverageMbps", sustained_average_mbps_or_null(m)},
            {"comparisonRateMbps", average_mbps_or_null(m)},
            {"comparisonRateBasis", "averageMbps"},
            {"p10Mbps", rate_or_null(m.p10_mbps)},
            {"p50Mbps", rate_or_null(m.p50_mbps)},
            {"p95Mbps", rate_or_null(m.p95_mbps)},
            {"firstHalfAverageMbps", rate_or_null(m.first_half_average_mbps)},
            {"secondHalfAverageMbps", rate_or_null(m.second_half_average_mbps)},
            {"tailDegradationRatio", rate_or_null(m.tail_degradation_ratio)},
            {"sampleSpreadRatio", rate_or_null(m.sample_spread_ratio)},
            {"sampleCoefficientOfVariation", rate_or_null(m.sample_coefficient_of_variation)},
            {"sampleCount", m.sample_count},
            {"sampleAggregationBasis", m.sample_aggregation_basis},
            {"sampleDistributionBasis",
             distribution ? *distribution : Value("unweighted_per_window; legacy reported values when available")},
            {"contentLength", or_null(m.content_length)},
            {"transferEncoding", or_null(m.transfer_encoding)},
            {"contentType", or_null(m.content_type)},
            {"readCount", or_null(m.read_count)},
            {"maxReadGapMs", or_null(m.max_read_gap_ms)},
            {"lastReadOffsetMs", or_null(m.last_read_offset_ms)},
            {"bodyGrowthObserved", or_null(m.body_growth_observed)},
            {"bodyStallObserved", m.body_stall_observed},
            {"bodyStallThresholdMs", or_null(m.body_stall_threshold_ms)},
            {"responseHeadersElapsedMs", or_null(m.response_headers_elapsed_ms)},
            {"firstBodyByteElapsedMs", or_null(m.first_body_byte_elapsed_ms)},
            {"bodyTransferElapsedMs", probe_count(probe, "bodyTransferElapsedMs")},
            {"startupOverheadMs", or_null(m.startup_overhead_ms)},
            {"startupOverheadRatio", rate_or_null(m.startup_overhead_ratio)},
            {"totalElapsedMs", or_null(m.elapsed_ms)},
            {"totalBytes", probe_count(probe, "totalBytes")},
            {"completionReason", or_null(m.completion_reason)},
            {"probeRequestStartedAt", probe_text(probe, "probeRequestStartedAt")},
            {"probeTransferFinishedAt", probe_text(probe, "probeTransferFinishedAt")},
            {"responseClosedAt", probe_text(probe, "responseClosedAt")},
            {"responseCloseBasis", probe_text(probe, "responseCloseBasis")},
            {"bodyReadLimited", probe_flag(probe, "bodyReadLimited")},
            {"bodyReadComplete", probe_flag(probe, "bodyReadComplete")},
            {"eofObserved", probe_flag(probe, "eofObserved")},
            {"completedMaxBytes", m.completed_max_bytes},
            {"timeoutBudgetReached", m.timeout_budget_reached},
            {"readErrorPresent", m.read_error_present},
            {"sampleWindows", windows ? *windows : Value(nullptr)}};
}

// comparisonReady and referenceMbps answer different questions. The first says that a usable local
// reference exists; the second is filled when the current rate turned out materially below one.
// With a history of 25 and a current average of 24, an "ok" baseline gives comparisonReady true
// and referenceMbps null.
Value baseline_object(const Value& source, const NodeQualityReference& r) {
    // Echoed in the document whatever its type, although the historical figures are taken from it
    // just when it is an object.
    const Value* selected = member(source, "selectedSummary");
    return {{"status", r.baseline_status},
            {"bandwidthMetric", text_at(source, "bandwidthMetric").value_or("averageMbps")},
            {"selectedHistoricalMbps", rate_or_null(r.selected_historical_mbps)},
            {"selectedHistoricalSampleCount", or_null(r.selected_historical_sample_count)},
            {"otherNodeBandwidthMedianMbps", rate_or_null(r.other_node_bandwidth_median_mbps)},
            {"otherNodeBandwidthBestMbps", rate_or_null(r.other_node_bandwidth_best_mbps)},
            {"otherNodeBandwidthWorstMbps", rate_or_null(r.other_node_bandwidth_worst_mbps)},
            {"comparableOtherNodeCount", r.comparable_other_node_count},
            {"comparisonReady", r.local_reference_available},
            {"referenceMbps", rate_or_null(r.reference_mbps)},
            {"referenceSource", or_null(r.reference_source)},
            {"selectedSummary", selected ? *selected : Value(nullptr)}};
}

template <class T>
std::span<const T> first(const std::vector<T>& items, std::size_t n) {
    // Asking a span for more elements than it has is undefined behaviour, hence the min: five
    // items with n = 12 give a view of five. The view copies nothing, so the vector must outlive
    // it.
    return std::span<const T>(items).first(std::min(n, items.size()));
}

// Puts the log evidence into one flat object without counting lines anew; the totals come from the
// window's lists and from `e`. Some members are tied together: both carrier attempt keys write the
// same counter, and mediaDirectRouteDetected is derived from mediaDirectRouteCount, so the two
// cannot disagree. Socket errors and transport errors are each written twice from one list, once
// as redacted texts and once as records. socketErrorsScopedToProbeWindow repeats the correlation's
// scope_ready, which tells a reader how far those socket errors can be tied to the probe.
Value log_signals(const diagnostic_model::RunnerInput& input, const ProbeWindowLines& window,
                  const KernelLogCoverageFlags& coverage, const LogEvidence& e) {
    // A reference into `e`, which the caller keeps alive for the whole call. Route counts come
    // from both: the unknown routes from `media`, the direct and proxy routes from `e` itself.
    const auto& media = e.media;
    // These lines lie outside the transfer, or could not be placed in it because an end is
    // missing, so they are written apart from the causal count.
    const auto grace = first(window.grace_only, kKeptGraceLines);
    return {
        {"captured", coverage.log_captured},
        {"tailWindowLimited", coverage.tail_window_limited},
        {"correlation", probe_window_log_correlation_to_json(window.correlation)},
        {"causalEvidenceLineCount", window.causal.size()},
        {"graceEvidenceLineCount", window.grace_only.size()},
        {"graceEvidence", line_records(grace)},
        {"graceInterpretation",
         "Outside-transfer records are retained for observability only; probe cleanup or another request cannot "
         "establish in-transfer failure."},
        {"scanWindowLimited", coverage.coverage_limited},
        {"scanWindowLimits", diagnostic_evaluation::summarize_kernel_log_coverage(input)},
        {"patternCounters", e.pattern_counters},
        {"transportPatternCounters", e.transport_pattern_counters},
        {"dnsRelatedEvidenceLineCount", e.dns_related_evidence_line_count},
        {"transportEvidenceLineCount", e.transport_evidence_line_count},
        {"remoteDohActivityCount", e.remote_doh_activity_count},
        {"remoteDohFailureCount", e.remote_doh_failure_count},
        {"remoteDohConfigured", e.remote_doh_configured},
        {"dnsPatternCounters", e.dns_pattern_counters},
        {"dnsContextDeadlineCount", e.dns_context_deadline_count},
        {"dnsOsError11004Count", e.dns_os_error11004_count},
        {"mediaCdnSeen", e.media_cdn_seen},
        {"mediaErrorLikeCount", media.media_error_like_count},
        {"confirmedMediaErrorLikeCount", media.confirmed_media_error_like_count},
        {"mediaPhaseTiming", diagnostic_log_evidence::summarize_media_playback_timing(media)},
        {"mediaCarrierAttemptCount", media.media_carrier_connection_attempt_count},
        {"mediaCarrierConnectionAttemptCount", media.media_carrier_connection_attempt_count},
        {"mediaCarrierStreamOpenCount", media.media_carrier_stream_open_count},
        {"mediaCarrierFailureCount", media.media_carrier_failure_count},
        {"mediaCarrierDialFailureCount", media.media_carrier_dial_failure_count},
        {"mediaCarrierFailureClassCounts", tally_object(media.media_carrier_failure_class_counts)},
        {"mediaCarrierRetryCount", media.media_carrier_retry_count},
        {"mediaCarrierSuccessEvidenceCount", media.media_carrier_success_evidence_count},
        {"mediaCarrierRequestIdAssociationCount", media.media_carrier_request_id_association_count},
        {"mediaCarrierTimeWindowAssociationCount", media.media_carrier_time_window_association_count},
        {"mediaCarrierConcurrentWindowPeak", media.media_carrier_concurrent_window_peak},
        {"mediaCarrierConcurrentWindowCount", media.media_carrier_concurrent_window_count},
        {"mediaSocketPressureSuspected", e.media_socket_pressure_suspected},
        {"mediaCarrierConcurrencyWindowMs", diagnostic_log_evidence::carrier_concurrency_window_ms},
        {"mediaCarrierChurnSuspected", e.media_carrier_churn_suspected},
        {"mediaCarrierRecommendation", e.media_carrier_recommendation},
        {"limitedMuxEnabled", e.limited_mux_enabled},
        {"mediaSocketPressureCount", media.media_socket_pressure_count},
        {"mediaBindConflictCount", media.media_bind_conflict_count},
        {"mediaHttp502Count", media.media_http502_count},
        {"mediaResponseHeaderDecodeCount", media.media_response_header_decode_count},
        {"mediaPayloadTransferCount", media.media_payload_transfer_count},
        {"mediaAbnormalCloseCount", media.media_abnormal_close_count},
        {"mediaTimeoutCount", media.media_timeout_count},
        {"mediaWsarecvTimeoutCount", media.media_wsarecv_timeout_count},
        {"mediaDirectRouteCount", e.media_direct_route_count},
        {"mediaDirectRouteDetected", e.media_direct_route_count > 0},
        {"mediaProxyRouteCount", e.proxy_route_count},
        {"mediaDirectRouteCountAllMedia", e.direct_route_count},
        {"mediaUnknownRouteCount", media.unknown_route_count},
        {"socketErrorLineCount", e.socket_error_line_count},
        {"socketErrorClassCounts", e.socket_error_class_counts},
        {"socketErrorsScopedToProbeWindow", window.correlation.scope_ready},
        {"socketErrorLines", redacted_line_texts(e.socket_error_records)},
        {"socketErrorEvidence", line_records(e.socket_error_records)},
        {"transportErrorCount", e.transport_error_count},
        {"transportEvidence", redacted_line_texts(e.transport_records)},
        {"transportEvidenceRecords", line_records(e.transport_records)},
        {"udpBufferPressureCount", e.udp_buffer_pressure_count},
        {"tcpBufferPressureCount", e.tcp_buffer_pressure_count},
        {"otherSocketPressureCount", e.other_socket_pressure_count},
        {"normalWebsocketClose1000Count", e.normal_websocket_close1000_count},
        {"normalWebsocketCloseInterpretation",
         "close 1000 alone is not treated as a throughput failure; it must correlate with rate decay or another "
         "transport error"}};
}

// States what was compared and what was not; apart from two members it is fixed text. An absent
// viaLocalProxy is written as false here, unlike the probe's own flags, which become null.
// baselineCapturedBeforeCurrentProbe follows the baseline's status alone, so it can be true while
// comparisonReady is false, as with an "ok" baseline that holds no figures.
Value comparison_scope(const Value& probe, const NodeQualityReference& r) {
    return {{"currentProbe", "controlledTcpDownload"},
            {"currentProbeViaLocalProxy", flag_at(probe, "viaLocalProxy").value_or(false)},
            {"probeAuthority", "desktop_external_tcp_capacity_estimate"},
            {"baseline", "sameClientNodeQualityBeforeCurrentProbe"},
            {"baselineCapturedBeforeCurrentProbe", r.baseline_status == "ok"},
            {"sameNodeIdentityRequired", true},
            {"transportLogFilter",
             "app/dns and remote DoH lines are excluded from data-plane transport counters after probe-window "
             "scoping"},
            {"externalClientComparisonUsed", false},
            {"tarnwellAuthoritativeProbe", "remoteControlPlaneOrGatewayThroughput"}};
}

// The same text for each run, whatever the diagnosis. The notes describe rules applied elsewhere,
// such as comparing by averageMbps, so a change to such a rule has to be carried over here.
Value notes() {
    return Value::array(
        {"The baseline comparison uses averageMbps because persisted bandwidthHintMbps historically stores the total "
         "probe average; sustainedAverageMbps excludes startup and is used for capacity/stability analysis.",
         "A DNS or remote DoH failure is reported as a startup penalty only unless independent transfer evidence "
         "shows sustained degradation.",
         "A timeout-budget completion is reported as capacity pressure only when no independent data-plane transport "
         "failure signal is present.",
         "A body-read stall is a timing observation; it does not by itself establish a transport failure or identify "
         "the node, core or client as its cause.",
         "The comparison does not use external clients or untrusted direct requests as a Pyrrox baseline.",
         "For tarnwell nodes, remote control-plane or gateway throughput remains the authoritative server-side "
         "capacity check; this desktop probe is a path estimate."});
}

}  // namespace

// The order of the steps follows from their arguments: the reference needs the measured rate and
// node id, the evidence needs the window, the measurements and the coverage, and the diagnosis
// needs the results of all of these but the coverage and window, which reach it through the
// evidence.
Value build_tcp_throughput_comparison(const diagnostic_model::RunnerInput& input, const LocalZone& zone) {
    const Value& probe = input.throughput_probe;
    // Null when the probe carries no baseline. The reference then keeps the status "missing", no
    // local reference is available, and the comparison still yields a complete document.
    const Value baseline_source = json::member_or_null(probe, "qualityBaselineBefore");
    const ThroughputMeasurements m = read_throughput_measurements(probe, input.node_selection_invariant);
    const NodeQualityReference r = read_node_quality_reference(baseline_source, m);
    // The collected lines are handed over as a temporary, so this function keeps no list of its
    // own; what it needs later is in the matched, causal and grace lists of `window`. The same
    // zone goes to the evidence step below.
    const ProbeWindowLines window =
        correlate_probe_window(probe, collect_probe_window_captured_lines(input.sing_box_diagnostic_logs, zone));
    const KernelLogCoverageFlags coverage = read_kernel_log_coverage_flags(input);
    const LogEvidence e = derive_log_evidence(input, window, m, coverage, zone);
    // Gathered once and used twice, for the primary diagnosis and for the budget flag passed to
    // the findings, so that both rest on the same inputs.
    const DiagnosisInputs in = gather_diagnosis_inputs(m, r, e);
    const PrimaryDiagnosis diagnosis = choose_primary_diagnosis(in);
    // The braces fill the argument by position, so the order here has to follow the order of its
    // fields.
    Value findings = build_throughput_findings(
        {m, r, e, coverage, window.correlation, baseline_source, probe_budget_exhausted_at_low_rate(in)});

    Value document = Value::object();
    document["schema"] = kThroughputComparisonSchema;
    // Status, code, confidence and message are taken from one diagnosis and belong together;
    // replacing one alone could leave a message that contradicts its code.
    document["status"] = diagnosis.status;
    document["primaryDiagnosis"] = diagnosis.code;
    document["confidence"] = diagnosis.confidence;
    document["message"] = diagnosis.message;
    document["probe"] = probe_object(probe, m);
    document["qualityBaselineBefore"] = baseline_object(baseline_source, r);
    document["logSignals"] = log_signals(input, window, coverage, e);
    // The last use of `findings`: moving avoids copying the whole list, and its content must not
    // be relied on afterwards.
    document["findings"] = std::move(findings);
    document["comparisonScope"] = comparison_scope(probe, r);
    document["notes"] = notes();
    return document;
}

}  // namespace pyrrox::diagnostic_verdicts
