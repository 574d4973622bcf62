/*
 * Turns the measurements, the bandwidth reference and the log evidence into the array of finding
 * objects. For the first four findings, an evidence builder lists the numbers and a verdict
 * function picks status, confidence and message; the later findings are appended behind their own
 * conditions with fixed verdicts. Three evidence values are kept in locals because later findings
 * copy selected keys out of them, so a key name is shared between its builder and those lists. The
 * thresholds behind the signals are applied before this code runs, and nothing is stored between
 * calls. The order of the appends is the order of the output.
 */
#include "services/diagnostics/verdicts/throughput_findings.h"

#include <span>
#include <string_view>

#include "services/diagnostics/log_evidence/media_evidence_json.h"
#include "services/diagnostics/verdicts/comparison_values.h"
#include "services/diagnostics/verdicts/probe_readers.h"

namespace pyrrox::diagnostic_verdicts {
namespace {

using json::or_null;
using json::Value;

// The judgement half of a finding, kept apart from its evidence. The members are views that own no
// text, so they must refer to storage that outlives the verdict; the string literals used here do.
struct FindingVerdict {
    std::string_view status, confidence, message;
};

// Gives every finding the same five keys. The evidence is taken by value, so a caller that still
// needs it passes an lvalue and gets a copy, while a temporary or moved value is handed over.
Value finding(std::string_view code, const FindingVerdict& v, Value evidence) {
    return {{"code", code},
            {"status", v.status},
            {"confidence", v.confidence},
            {"message", v.message},
            {"evidence", std::move(evidence)}};
}

// Both current-rate keys carry the plain average, and the basis key says so; the sustained average
// plays no part in this evidence. Optional figures become null when absent, so the keys stay the
// same whatever was measured. The node path finding selects from this object by key name.
Value baseline_evidence(const ThroughputMeasurements& m, const NodeQualityReference& r) {
    return {{"currentAverageMbps", average_mbps_or_null(m)},
            {"currentComparisonRateMbps", average_mbps_or_null(m)},
            {"comparisonRateBasis", "averageMbps"},
            {"selectedHistoricalMbps", rate_or_null(r.selected_historical_mbps)},
            {"selectedHistoricalSampleCount", or_null(r.selected_historical_sample_count)},
            {"otherNodeBandwidthMedianMbps", rate_or_null(r.other_node_bandwidth_median_mbps)},
            {"otherNodeBandwidthBestMbps", rate_or_null(r.other_node_bandwidth_best_mbps)},
            {"otherNodeBandwidthWorstMbps", rate_or_null(r.other_node_bandwidth_worst_mbps)},
            {"comparableOtherNodeCount", r.comparable_other_node_count},
            {"referenceMbps", rate_or_null(r.reference_mbps)},
            {"referenceSource", or_null(r.reference_source)},
            {"baselineStatus", r.baseline_status}};
}

// The tests run from the strongest objection down and the first match decides. An invalid probe is
// therefore limited even when a reference exists, and "pass" needs a valid probe, an available
// reference and a rate that was not flagged as below it.
FindingVerdict baseline_verdict(const ThroughputMeasurements& m, const NodeQualityReference& r) {
    if (!m.probe_valid_for_comparison)
        return {"limited", "high",
                "The current TCP sample is invalid or incomplete, so it cannot be compared with the local bandwidth "
                "reference"};
    // Must precede the availability test below, because an available reference would otherwise
    // return "pass" for a rate already flagged as too low.
    if (r.materially_below_reference)
        return {"warn", "medium",
                "Current throughput is materially below the selected-node history or comparable-node reference"};
    if (r.local_reference_available)
        return {"pass", "high", "Current throughput is not materially below the available local reference"};
    return {"limited", "low", "No trusted local bandwidth reference is available"};
}

// Puts the rate shape, the transport error count and the body reader's timing in one object. The
// stall finding later copies its reader fields from here, so both findings show the same values.
Value stability_evidence(const ThroughputMeasurements& m, const LogEvidence& e) {
    return {{"sampleCount", m.sample_count},
            {"firstHalfAverageMbps", rate_or_null(m.first_half_average_mbps)},
            {"secondHalfAverageMbps", rate_or_null(m.second_half_average_mbps)},
            {"tailDegradationRatio", rate_or_null(m.tail_degradation_ratio)},
            {"sampleSpreadRatio", rate_or_null(m.sample_spread_ratio)},
            {"sampleCoefficientOfVariation", rate_or_null(m.sample_coefficient_of_variation)},
            {"transportErrorCount", e.transport_error_count},
            {"timeoutBudgetReached", m.timeout_budget_reached},
            {"readErrorPresent", m.read_error_present},
            {"contentLength", or_null(m.content_length)},
            {"transferEncoding", or_null(m.transfer_encoding)},
            {"contentType", or_null(m.content_type)},
            {"readCount", or_null(m.read_count)},
            {"maxReadGapMs", or_null(m.max_read_gap_ms)},
            {"lastReadOffsetMs", or_null(m.last_read_offset_ms)},
            {"bodyGrowthObserved", or_null(m.body_growth_observed)},
            {"bodyStallObserved", m.body_stall_observed},
            {"bodyStallThresholdMs", or_null(m.body_stall_threshold_ms)}};
}

// Status and message are chosen by separate chains. Status asks first whether the sample can be
// judged at all, while the message names the strongest signal present. An invalid probe with
// transport instability thus ends as "limited" with high confidence and the instability message,
// so the signal is still reported without being turned into a warning.
FindingVerdict stability_verdict(const ThroughputMeasurements& m, const LogEvidence& e, bool budget_exhausted) {
    // Counts the accepted samples in hand, not the sample count shown in the evidence. A probe
    // that reports a count of 12 but lists no samples shows 12 there and is still treated as
    // having too few.
    const bool few_samples = m.samples.size() < 2;
    FindingVerdict v;
    if (!m.probe_valid_for_comparison || few_samples) {
        v.status = "limited";
    } else {
        // The conditional applies to the whole "or" expression, so one of the three signals is
        // enough for "warn".
        v.status = e.transport_instability || m.body_stall_observed || budget_exhausted ? "warn" : "pass";
    }
    v.confidence = e.transport_instability ? "high" : "medium";
    // From here the order sets which explanation wins when several signals hold: transport
    // instability, then a stall, then an exhausted budget, then a shortage of samples. With a
    // stall and one sample, the status is "limited" but the message describes the stall.
    if (e.transport_instability) {
        v.message = "The transfer rate shows material decay or variation together with transport failure signals";
    } else if (m.body_stall_observed) {
        v.message = "The body reader observed a gap at or above the stall threshold; the cause remains undetermined";
    } else if (budget_exhausted) {
        v.message = "The probe reached its time budget at a low rate, but no independent transport failure was captured";
    } else if (few_samples) {
        v.message = "Too few transfer windows are available to assess sustained stability";
    } else {
        // Also reached by an invalid probe that has two or more samples and no signal; its
        // "limited" status then qualifies this text.
        v.message = "The available transfer samples do not show material sustained decay";
    }
    return v;
}

// Keeps two scopes of the same error kinds apart: the unprefixed error 11004 and deadline keys
// hold the DNS counters, and the "allLog" keys hold the counters for the whole log. The DNS
// startup finding copies the DNS ones.
Value startup_evidence(const ThroughputMeasurements& m, const LogEvidence& e) {
    return {{"responseHeadersElapsedMs", or_null(m.response_headers_elapsed_ms)},
            {"firstBodyByteElapsedMs", or_null(m.first_body_byte_elapsed_ms)},
            {"startupOverheadMs", or_null(m.startup_overhead_ms)},
            {"startupOverheadRatio", rate_or_null(m.startup_overhead_ratio)},
            {"remoteDohActivityCount", e.remote_doh_activity_count},
            {"remoteDohFailureCount", e.remote_doh_failure_count},
            {"remoteDohConfigured", e.remote_doh_configured},
            {"osError11004Count", e.dns_os_error11004_count},
            {"contextDeadlineCount", e.dns_context_deadline_count},
            {"allLogOsError11004Count", e.all_log_os_error11004_count},
            {"allLogContextDeadlineCount", e.all_log_context_deadline_count}};
}

FindingVerdict startup_verdict(const ThroughputMeasurements& m, const LogEvidence& e) {
    FindingVerdict v;
    // Tests whether the overhead is present, not its size, so a measured 0 ms can still pass.
    // Missing timing wins over the DNS signal for the status, though the confidence and message
    // below still follow that signal.
    v.status = !m.startup_overhead_ms ? "limited" : e.dns_startup_penalty ? "warn" : "pass";
    v.confidence = e.dns_startup_penalty ? "medium" : "low";
    v.message = e.dns_startup_penalty
                    ? "Probe startup was delayed while DNS or remote DoH failures were present; inspect startup and "
                      "sustained rates separately"
                    : "No DNS-correlated startup delay was established";
    return v;
}

// Takes the whole input because the error counters mean little without knowing how much log was
// captured and how it was matched to the probe. It sets coverage and correlation beside the
// counters, so a zero count can be read against them.
Value transport_evidence(const ThroughputFindingsInputs& in) {
    const LogEvidence& e = in.evidence;
    return {{"logCaptured", in.coverage.log_captured},
            {"tailWindowLimited", in.coverage.tail_window_limited},
            {"mediaEvidenceLimited", in.coverage.media_evidence_limited},
            {"logCorrelationLimited", e.log_correlation_limited},
            {"logCorrelationMode", in.correlation.mode},
            {"transportErrorCount", e.transport_error_count},
            {"patternCounters", e.pattern_counters},
            {"dnsPatternCounters", e.dns_pattern_counters},
            {"transportPatternCounters", e.transport_pattern_counters},
            {"normalWebsocketClose1000Count", e.normal_websocket_close1000_count}};
}

// Incomplete observation is tested first, since a quiet log proves nothing when lines may be
// absent. Errors that were seen in a limited log still appear in the counters of the evidence, but
// the verdict stays "limited".
FindingVerdict transport_verdict(const LogEvidence& e) {
    if (e.transport_log_observation_limited)
        return {"limited", "low", "Kernel transport logs were not complete enough for a definitive error correlation"};
    if (!e.no_transport_error())
        return {"warn", "medium",
                "Transport-related log signals were observed and are included for correlation with the rate timeline"};
    return {"pass", "medium", "No classified transport error signal was observed in the captured window"};
}

// The evidence of finding 1 narrowed to `keys`, in their order.
Value subset(const Value& evidence, std::initializer_list<std::string_view> keys) {
    Value out = Value::object();
    // Each key must be one that the evidence builder writes, spelled the same way. Renaming a key
    // in a builder means renaming it in the lists passed here too.
    for (std::string_view key : keys) out[std::string(key)] = evidence.at(std::string(key));
    return out;
}

}  // namespace

// Appends four findings unconditionally, then tests each further signal in turn. Apart from the
// two "else if" pairs the tests do not exclude each other, so one probe can yield several findings
// about related causes.
Value build_throughput_findings(const ThroughputFindingsInputs& in) {
    const ThroughputMeasurements& m = in.measurements;
    const NodeQualityReference& r = in.reference;
    const LogEvidence& e = in.evidence;
    const auto& media = e.media;
    Value findings = Value::array();

    // These three are named because narrower copies are taken from them further down. They are
    // passed on as const values, which copies them and leaves them intact; the transport evidence
    // has no later use and is built in place.
    const Value baseline = baseline_evidence(m, r);
    const Value startup = startup_evidence(m, e);
    const Value stability = stability_evidence(m, e);
    findings.push_back(finding("current_vs_quality_baseline", baseline_verdict(m, r), baseline));
    findings.push_back(
        finding("sample_stability", stability_verdict(m, e, in.probe_budget_exhausted_at_low_rate), stability));
    findings.push_back(finding("startup_latency", startup_verdict(m, e), startup));
    findings.push_back(finding("log_transport_signals", transport_verdict(e), transport_evidence(in)));

    // Repeats the warning of the baseline finding as a suspicion about the path, with just the six
    // figures needed to compare the current rate with its reference.
    if (r.materially_below_reference) {
        findings.push_back(finding(
            "node_or_server_path_suspected",
            {"warn", "medium",
             "The selected path is materially slower than the same-client reference; verify node/server egress before "
             "changing client routing"},
            subset(baseline, {"currentAverageMbps", "currentComparisonRateMbps", "referenceMbps", "referenceSource",
                              "selectedHistoricalMbps", "otherNodeBandwidthMedianMbps"})));
    }
    // Splits the transport errors by kind, where the stability finding gives a single total, and
    // sets them beside the decay and variation figures they are said to correlate with. This does
    // not depend on whether the log coverage was limited, so it can appear next to a "limited"
    // transport verdict.
    if (e.transport_instability) {
        findings.push_back(finding(
            "sustained_transport_instability",
            {"warn", "high",
             "Rate decay/variation is correlated with independent data-plane transport errors or a read error"},
            {{"tailDegradationRatio", rate_or_null(m.tail_degradation_ratio)},
             {"sampleCoefficientOfVariation", rate_or_null(m.sample_coefficient_of_variation)},
             {"wsasendErrorCount", e.wsasend_error_count},
             {"connectionAbortedCount", e.connection_aborted_count},
             {"tlsOrHttpFailureCount", e.tls_or_http_failure_count},
             {"proxyRejectCount", e.proxy_reject_count},
             {"ackTimeoutCount", e.ack_timeout_count},
             {"dataPlaneContextDeadlineCount", e.data_plane_context_deadline_count},
             {"udpBufferPressureCount", e.udp_buffer_pressure_count},
             {"tcpBufferPressureCount", e.tcp_buffer_pressure_count},
             {"otherSocketPressureCount", e.other_socket_pressure_count},
             {"timeoutBudgetReached", m.timeout_budget_reached},
             {"readErrorPresent", m.read_error_present},
             {"bodyStallObserved", m.body_stall_observed},
             {"maxReadGapMs", or_null(m.max_read_gap_ms)}}));
    }
    // Runs on the reader's own flag, independent of transport errors. The error count is included
    // so that a reader can see whether the stall stood alone.
    if (m.body_stall_observed) {
        Value evidence = subset(stability, {"readCount", "maxReadGapMs", "lastReadOffsetMs", "bodyGrowthObserved",
                                            "bodyStallThresholdMs", "contentLength", "transferEncoding", "contentType",
                                            "readErrorPresent", "transportErrorCount"});
        // Added by hand because the stability evidence has no such key. It tells whether a
        // transport error count of zero comes from a log that was complete enough to rely on.
        evidence["transportLogObservationLimited"] = e.transport_log_observation_limited;
        findings.push_back(finding(
            "body_read_stall",
            {"warn", "medium",
             "The bounded TCP reader observed a body-read gap at or above the configured stall threshold; this timing "
             "observation alone does not establish a transport failure or identify its cause"},
            std::move(evidence)));
    }
    // The flag is decided by the caller. The evidence below writes the budget as reached and the
    // read error as absent as constants, so the flag may be set only when both are true of this
    // probe; otherwise the finding would contradict the stability evidence.
    if (in.probe_budget_exhausted_at_low_rate) {
        findings.push_back(finding(
            "probe_budget_exhausted",
            {"warn", "medium",
             "The bounded probe reached its time budget at a low sustained rate without an independent data-plane "
             "transport failure signal"},
            {{"timeoutBudgetReached", true},
             {"sustainedAverageMbps", sustained_average_mbps_or_null(m)},
             {"averageMbps", average_mbps_or_null(m)},
             {"transportErrorCount", e.transport_error_count},
             {"readErrorPresent", false}}));
    }
    // The evidence is narrowed to the overhead and the DNS counters. The whole-log counters are
    // left out, since errors unrelated to DNS would not support this finding.
    if (e.dns_startup_penalty) {
        findings.push_back(finding(
            "dns_startup_penalty",
            {"warn", "medium",
             "DNS/DoH failures explain a startup delay only; they are not sufficient evidence for a sustained "
             "throughput bottleneck"},
            subset(startup, {"startupOverheadMs", "startupOverheadRatio", "remoteDohFailureCount",
                             "remoteDohConfigured", "osError11004Count", "contextDeadlineCount"})));
    }
    // The preferred budget is optional and becomes null when unknown, so the finding can appear
    // without a figure to compare the timeouts against.
    if (e.stream_budget_suspected) {
        findings.push_back(finding(
            "stream_budget_suspected",
            {"warn", "medium",
             "Media CDN traffic and open-ack timeouts co-occurred; stream admission pressure may limit media "
             "concurrency"},
            {{"mediaCdnSeen", e.media_cdn_seen},
             {"ackTimeoutCount", e.ack_timeout_count},
             {"preferredStreamBudget", or_null(e.preferred_stream_budget)}}));
    }
    // Heads an exclusive pair: when socket pressure is suspected, the media transport error
    // finding below is not produced, even if confirmed errors were counted. The evidence carries
    // the churn flag because pressure and churn are decided separately.
    if (e.media_socket_pressure_suspected) {
        findings.push_back(finding(
            "media_socket_pressure",
            {"warn", "high",
             "YouTube media traffic coincided with TCP socket resource pressure and WebSocket carrier churn; this can "
             "delay first playback, quality switches, or media prefetch"},
            {{"mediaSocketPressureCount", media.media_socket_pressure_count},
             {"mediaBindConflictCount", media.media_bind_conflict_count},
             {"mediaCarrierAttemptCount", media.media_carrier_connection_attempt_count},
             {"mediaCarrierFailureCount", media.media_carrier_failure_count},
             {"mediaCarrierRetryCount", media.media_carrier_retry_count},
             {"mediaCarrierConcurrentWindowPeak", media.media_carrier_concurrent_window_peak},
             {"mediaCarrierConcurrentWindowCount", media.media_carrier_concurrent_window_count},
             {"mediaCarrierChurnSuspected", e.media_carrier_churn_suspected},
             {"limitedMuxEnabled", e.limited_mux_enabled},
             {"recommendation", e.media_carrier_recommendation}}));
    } else if (e.confirmed_media_error_like_count > 0) {
        findings.push_back(finding(
            "media_transport_errors",
            {"warn", "high",
             "Confirmed media CDN reset/timeout patterns were captured; keep media errors separate from the bounded "
             "TCP capacity result"},
            {{"mediaErrorLikeCount", media.media_error_like_count},
             {"confirmedMediaErrorLikeCount", media.confirmed_media_error_like_count}}));
    }
    // A new "if", not a branch of the pair above, so churn is reported beside socket pressure when
    // both hold. Its evidence repeats the carrier counters and adds the opened streams and the
    // phase timing.
    if (e.media_carrier_churn_suspected) {
        findings.push_back(finding(
            "media_carrier_churn_suspected",
            {"warn", "medium",
             "Repeated concurrent WebSocket carrier creation was observed around YouTube traffic; this can delay first "
             "media, quality switches, or prefetch without proving a server-side capacity failure"},
            {{"mediaCarrierAttemptCount", media.media_carrier_connection_attempt_count},
             {"mediaCarrierStreamOpenCount", media.media_carrier_stream_open_count},
             {"mediaCarrierFailureCount", media.media_carrier_failure_count},
             {"mediaCarrierRetryCount", media.media_carrier_retry_count},
             {"mediaCarrierConcurrentWindowPeak", media.media_carrier_concurrent_window_peak},
             {"mediaCarrierConcurrentWindowCount", media.media_carrier_concurrent_window_count},
             {"mediaCarrierPhaseTiming", diagnostic_log_evidence::summarize_media_playback_timing(media)},
             {"limitedMuxEnabled", e.limited_mux_enabled},
             {"recommendation", e.media_carrier_recommendation}}));
    }
    // One direct media route is enough, because a rate measured around the proxy says little about
    // the node. The mixed flag needs both kinds of route: 3 proxy and 1 direct give true, 0 proxy
    // and 1 direct give false.
    if (e.media_direct_route_count > 0) {
        findings.push_back(finding(
            "media_route_bypass_detected",
            {"warn", "high",
             "YouTube media CDN traffic used a direct route during the probe window; verify routing before "
             "attributing the rate to node capacity"},
            {{"mediaDirectRouteCount", e.media_direct_route_count},
             {"proxyRouteCount", e.proxy_route_count},
             {"directRouteCount", e.direct_route_count},
             {"mixedProxyAndDirectRoutes", e.proxy_route_count > 0 && e.direct_route_count > 0},
             {"logCorrelationScopeReady", in.correlation.scope_ready}}));
    }
    // The line texts and the evidence records are two renderings of the same socket error records,
    // so they describe the same lines. The correlation is included whole to show how those lines
    // were tied to the probe window.
    if (e.socket_error_line_count > 0) {
        findings.push_back(finding("socket_errors_in_probe_window",
                                   {"warn", "high", "Socket errors were captured inside the bounded throughput probe window"},
                                   {{"socketErrorLineCount", e.socket_error_line_count},
                                    {"socketErrorClassCounts", e.socket_error_class_counts},
                                    {"socketErrorLines", redacted_line_texts(e.socket_error_records)},
                                    {"socketErrorEvidence", line_records(e.socket_error_records)},
                                    {"correlation", probe_window_log_correlation_to_json(in.correlation)}}));
    }
    // The pair covers three cases. A valid probe without a reference asks for more data, an
    // invalid probe is reported as unusable whether or not a reference exists, and a valid probe
    // with a reference adds nothing.
    if (m.probe_valid_for_comparison && !r.local_reference_available) {
        findings.push_back(finding(
            "no_comparable_baseline",
            {"limited", "medium",
             "Run another controlled probe on this node or collect at least two comparable node bandwidth samples "
             "before making a node-specific conclusion"},
            {{"baselineStatus", r.baseline_status},
             {"summaryCount", or_null(count_at(in.quality_baseline_before, "summaryCount"))},
             {"comparisonReady", or_null(flag_at(in.quality_baseline_before, "comparisonReady"))}}));
    } else if (!m.probe_valid_for_comparison) {
        // The status, usability and identity values are the three conditions of a valid probe, so
        // the evidence shows which one failed. The identity-present flag separates a node reported
        // as unstable from a probe that said nothing about it.
        findings.push_back(finding("observability_limited",
                                   {"limited", "high", "The probe result cannot support a causal throughput comparison"},
                                   {{"throughputProbeStatus", m.probe_status},
                                    {"measurementUsable", m.measurement_usable},
                                    {"nodeIdentityStable", m.node_identity_stable},
                                    {"nodeIdentityEvidencePresent", m.node_identity_evidence_present},
                                    {"completionReason", or_null(m.completion_reason)}}));
    }
    return findings;
}

}  // namespace pyrrox::diagnostic_verdicts
