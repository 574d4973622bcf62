#include "services/diagnostics/checks/media_capacity_check.h"

#include <string_view>
#include <utility>

#include "services/diagnostics/log_evidence/media_evidence_json.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/verdicts/media_details.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Below this average the node cannot hold high-bitrate playback.
constexpr double kLowThroughputMbps = 10.0;

struct CapacityVerdict {
    DiagnosticStatus status;
    std::string_view diagnosis;
    std::string_view message;
    std::string_view reason_category;
    std::string_view confidence;
};

CapacityVerdict choose_verdict(const MediaPerformanceFacts& f) {
    const auto& e = f.evidence;
    if (!f.session_active) {
        return {DiagnosticStatus::Skipped, "runtime_not_connected",
                "The runtime was not connected, so TCP media capacity could not be estimated", "functional", "high"};
    }
    if (e.media_direct_route_count != 0) {
        return {DiagnosticStatus::Warn, "media_route_bypass_detected",
                "YouTube media CDN traffic bypassed the selected proxy, which can split a playback session across "
                "inconsistent paths",
                "runtime", "high"};
    }
    if (f.carrier.socket_pressure_suspected) {
        return {DiagnosticStatus::Warn, "media_socket_pressure",
                "YouTube media traffic coincided with TCP socket resource pressure and WebSocket carrier churn; this "
                "can delay first playback, quality switches, and media prefetch",
                "runtime", "high"};
    }
    if (e.confirmed_media_error_like_count != 0) {
        return {DiagnosticStatus::Warn, "media_transport_errors",
                "Confirmed YouTube media CDN traffic showed reset/timeout/failure patterns during the diagnostic "
                "window",
                "runtime", "high"};
    }
    if (!f.probe_usable) {
        return {DiagnosticStatus::Limited, "local_observability_limited",
                "The bounded TCP download probe did not produce a usable capacity sample", "observability", "high"};
    }
    if (f.carrier.churn_suspected) {
        return {DiagnosticStatus::Warn, "media_carrier_churn_suspected",
                "Repeated concurrent WebSocket carrier creation may delay YouTube startup, quality switches, or media "
                "prefetch; compare the bounded Mux experiment before changing the default transport",
                "runtime", "medium"};
    }
    if (f.primary_diagnosis == "body_read_stall") {
        return {DiagnosticStatus::Warn, "body_read_stall",
                "The bounded TCP download contained a body-read stall; this sample does not establish stable node "
                "capacity or identify the stalled component",
                "performance", "medium"};
    }
    if (f.primary_diagnosis == "sustained_transport_instability") {
        return {DiagnosticStatus::Warn, "sustained_transport_instability",
                "The bounded TCP download showed rate decay together with a transport-log or body-read error; the "
                "responsible component remains undetermined",
                "runtime", "high"};
    }
    if (!f.average_mbps || *f.average_mbps < kLowThroughputMbps) {
        return {DiagnosticStatus::Warn, "node_or_tunnel_throughput_low",
                "The selected node's bounded TCP capacity is likely insufficient for stable high-bitrate playback",
                "performance", "high"};
    }
    if (f.ack_timeout_count != 0 && f.media_cdn_seen) {
        return {DiagnosticStatus::Warn, "stream_budget_suspected",
                "YouTube media traffic was observed together with TCP open-ack timeouts; the stream budget may be "
                "limiting media throughput",
                "runtime", "medium"};
    }
    if (f.media_cdn_seen) {
        return {DiagnosticStatus::Pass, "capacity_sufficient_media_observed",
                "The selected node showed usable TCP capacity and YouTube media CDN traffic was observed",
                "performance", "high"};
    }
    return {DiagnosticStatus::Limited, "capacity_sufficient_media_not_observed",
            "TCP capacity appears usable, but the log window did not observe YouTube media segments", "observability",
            "medium"};
}

json::Value high_bitrate_guidance() {
    return {{"below5Mbps", "Usually insufficient for stable HD high-bitrate playback."},
            {"from5To10Mbps", "May sustain lower HD, but high-bitrate playback is vulnerable to jitter."},
            {"from10To25Mbps", "Generally usable for 1080p depending on codec, jitter and CDN behavior."},
            {"atLeast25Mbps",
             "Capacity is usually sufficient for high-bitrate playback; inspect media errors, CDN and player state if "
             "bitrate remains low."}};
}

json::Value capacity_details(const MediaPerformanceFacts& f, const diagnostic_model::RunnerInput& input,
                             std::string_view diagnosis) {
    const auto& e = f.evidence;
    json::Value d = json::Value::object();
    d["diagnosis"] = diagnosis;
    d["averageMbps"] = json::or_null(f.average_mbps);
    d["p10Mbps"] = json::or_null(f.p10_mbps);
    d["p50Mbps"] = json::or_null(f.p50_mbps);
    d["p95Mbps"] = json::or_null(f.p95_mbps);
    d["peakMbps"] = json::or_null(f.peak_mbps);
    d["capacityClass"] = json::or_null(f.capacity_class);
    d["throughputProbeStatus"] = f.probe_status;
    d["throughputProbe"] = input.throughput_probe;
    d["throughputComparison"] = f.comparison;
    d["mediaAbTest"] = input.media_ab_test;
    d["mediaCdnSeen"] = f.media_cdn_seen;
    d["googlevideoCount"] = e.googlevideo_count;
    d["videoPlaybackCount"] = e.video_playback_count;
    d["mediaErrorLikeCount"] = e.media_error_like_count;
    d["confirmedMediaErrorLikeCount"] = e.confirmed_media_error_like_count;
    d["phaseTiming"] = diagnostic_log_evidence::summarize_media_playback_timing(e);
    d["quicFallbackEvidence"] = diagnostic_log_evidence::summarize_media_playback_timing(e);
    diagnostic_verdicts::write_media_carrier_details(d, e, f.carrier, f.limited_mux_enabled);
    diagnostic_verdicts::write_media_route_details(d, e);
    d["scanWindowLimited"] = f.scan_window_limited;
    d["scanWindowLimits"] = f.coverage;
    d["ackTimeoutCount"] = f.ack_timeout_count;
    d["bufferPressureCount"] = f.udp_buffer_pressure_count;
    d["udpBufferPressureCount"] = f.udp_buffer_pressure_count;
    d["tcpBufferPressureCount"] = f.tcp_buffer_pressure_count;
    d["otherSocketPressureCount"] = f.other_socket_pressure_count;
    d["preferredStreamBudget"] = json::or_null(f.preferred_stream_budget);
    d["quicFastFail"] = f.quic_fast_fail;
    d["serverUdpUnsupported"] = true;
    d["highBitrateGuidance"] = high_bitrate_guidance();
    d["note"] =
        "The Mbps result estimates the selected node's bounded TCP download capability. It is not the YouTube "
        "player's actual bitrate and does not promise a specific resolution.";
    return d;
}

}  // namespace

DiagnosticCheckResult check_tcp_media_capacity(const MediaPerformanceFacts& facts,
                                               const diagnostic_model::RunnerInput& input) {
    const CapacityVerdict verdict = choose_verdict(facts);
    json::Value details = diagnostic_model::annotate_check_details(
        capacity_details(facts, input, verdict.diagnosis), verdict.reason_category, verdict.confidence,
        "controlledTcpDownload+xrayDiagnosticLogs");
    return DiagnosticCheckResult::make("tcp-media-capacity", verdict.status, std::string(verdict.message),
                                       std::move(details));
}

}  // namespace pyrrox::diagnostic_checks
