/*
 * Derives the probe's log evidence in one pass that sorts the causal lines into DNS, transport and
 * socket error sets, then counts patterns over the sets, reads the media figures and finally
 * combines counts and measurements into flags. The order matters, because the flags read counters
 * filled earlier in the same LogEvidence. correlate_probe_window fills the causal lines just when
 * its scope is ready, so an unscoped window yields zero counts here and not errors borrowed from
 * neighbouring traffic. The carrier, budget and startup rules are separate functions that keep no
 * state.
 */
#include "services/diagnostics/verdicts/probe_log_evidence.h"

#include <array>
#include <utility>

#include "services/diagnostics/evaluation/dns_failure_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/evaluation/kernel_log_patterns.h"
#include "services/diagnostics/log_evidence/launch_markers.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/verdicts/probe_readers.h"
#include "services/diagnostics/verdicts/probe_window_lines.h"
#include "vocabulary/saturating.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_verdicts {
namespace {

using diagnostic_log_evidence::KernelMediaEvidence;

// The pattern counters that make a transport line a transport error, in the order tried.
constexpr std::array<std::string_view, 6> kTransportErrorPatterns = {
    "contextDeadlineCount", "tlsOrHttpFailureCount",  "proxyRejectCount",
    "ackTimeoutCount",      "wsasendErrorCount",      "connectionAbortedCount"};

json::Value pattern_counters_of(std::span<const std::string> lines) {
    return json::member_or_null(diagnostic_evaluation::aggregate_kernel_log_pattern_counters(lines),
                                "patternCounters");
}

std::uint64_t counter(const json::Value& counters, std::string_view key) { return count_at(counters, key).value_or(0); }

// Lowercases the line once and runs the full match just for patterns the screen lets through.
// Buffer pressure and WebSocket close 1000 are not in the list, so such a line needs a socket
// class or a listed pattern to count as an error.
bool matches_transport_error_pattern(const std::string& line) {
    const std::string lower = text::ascii_lower(line);
    const diagnostic_log_evidence::KernelLogPatternScreen screen(lower);
    for (std::string_view pattern : kTransportErrorPatterns) {
        if (screen.may_match(pattern) && diagnostic_log_evidence::matches_kernel_log_pattern_lower(pattern, lower))
            return true;
    }
    return false;
}

void take_media_figures(LogEvidence& e, const KernelMediaEvidence& media) {
    e.media_direct_route_count = media.media_direct_route_count;
    e.proxy_route_count = media.proxy_route_count;
    e.direct_route_count = media.direct_route_count;
    e.confirmed_media_error_like_count = media.confirmed_media_error_like_count;
    e.media_carrier_attempt_count = media.media_carrier_connection_attempt_count;
    e.media_carrier_failure_count = media.media_carrier_failure_count;
    e.media_carrier_retry_count = media.media_carrier_retry_count;
    e.media_carrier_concurrent_window_peak = media.media_carrier_concurrent_window_peak;
    e.media_carrier_concurrent_window_count = media.media_carrier_concurrent_window_count;
    e.media_socket_pressure_count = media.media_socket_pressure_count;
    e.media_request_count = media.media_request_count;
    e.googlevideo_count = media.googlevideo_count;
    e.video_playback_count = media.video_playback_count;
    e.media_cdn_seen = media.googlevideo_count != 0 || media.video_playback_count != 0;
}

}  // namespace

std::optional<std::uint64_t> preferred_stream_budget(const json::Value& config_summary) {
    const json::Value* step = &config_summary;
    json::Value held;
    // After the first round step points at held, which each round overwrites with the next level
    // down, so held has to live outside the loop. A level that is missing or not an object ends
    // the search with no budget.
    for (std::string_view key : {"remarks", "networkProfile", "streamBudget"}) {
        held = json::member_or_null(*step, key);
        if (!held.is_object()) return std::nullopt;
        step = &held;
    }
    return count_at(held, "preferredStreamBudget");
}

MediaCarrierSignals read_media_carrier_signals(const KernelMediaEvidence& media, bool limited_mux_enabled) {
    // The attempt minimum applies to each alternative: 8 attempts with a peak of 3 are churn, 7
    // attempts with 5 failures are not, and neither are 8 attempts with a peak of 2, one
    // concurrent window and no failure or retry.
    const bool churn = media.media_carrier_connection_attempt_count >= kCarrierChurnMinAttempts &&
                       (media.media_carrier_failure_count > 0 || media.media_carrier_retry_count > 0 ||
                        media.media_carrier_concurrent_window_peak > 2 || media.media_carrier_concurrent_window_count > 1);
    MediaCarrierSignals signals;
    signals.churn_suspected = churn;
    signals.socket_pressure_suspected = media.media_socket_pressure_count > 0 && (churn || media.media_request_count > 0);
    if (!churn) {
        signals.recommendation = "no_carrier_churn_signal";
    } else if (limited_mux_enabled) {
        signals.recommendation = "verify_limited_mux_server_compatibility_and_compare_carrier_failures";
    } else {
        signals.recommendation = "compare_limited_mux_experiment_before_changing_default_transport";
    }
    return signals;
}

bool dns_startup_penalty(const ThroughputMeasurements& m, std::uint64_t dns_os_error11004_count,
                         std::uint64_t remote_doh_failure_count, std::uint64_t dns_context_deadline_count) {
    if (!m.probe_valid_for_comparison || !m.startup_overhead_ms || *m.startup_overhead_ms < 1000) return false;
    // A startup of 1200 ms is slow at a ratio of 0.3 but not at 0.2 or without a ratio; from 3000
    // ms the ratio no longer matters.
    const bool slow = *m.startup_overhead_ms >= 3000 || (m.startup_overhead_ratio && *m.startup_overhead_ratio >= 0.25);
    // Saturating addition keeps very large counts from wrapping round to 0, which would hide the
    // signal.
    std::uint64_t signal = dns_os_error11004_count;
    add_saturating(signal, remote_doh_failure_count);
    add_saturating(signal, dns_context_deadline_count);
    return slow && signal > 0;
}

LogEvidence derive_log_evidence(const diagnostic_model::RunnerInput& input, const ProbeWindowLines& window,
                                const ThroughputMeasurements& m, const KernelLogCoverageFlags& coverage,
                                const LocalZone& zone) {
    LogEvidence e;
    std::vector<std::string> causal, dns, transport;
    std::vector<std::string_view> socket_texts;
    for (const KernelLogLine& line : window.causal) {
        causal.push_back(line.line);
        const bool socket_error = diagnostic_log_evidence::classify_socket_error_line(line.line).has_value();
        if (socket_error) {
            e.socket_error_lines.push_back(line.line);
            // With 30 socket error lines, all 30 are kept as text and counted, while 12 become
            // records.
            if (e.socket_error_records.size() < kKeptSocketErrorLines) e.socket_error_records.push_back(line);
        }
        // The split keeps name resolution trouble out of the transport error count: a DNS line
        // with a socket class still joins the socket error lines but does not raise
        // transport_error_count.
        if (is_dns_evidence_line(line.line)) {
            dns.push_back(line.line);
        } else {
            transport.push_back(line.line);
            if (e.transport_records.size() < kKeptTransportLines) e.transport_records.push_back(line);
            // Counted once per line, however many patterns it matches.
            if (socket_error || matches_transport_error_pattern(line.line)) ++e.transport_error_count;
        }
    }
    // The views point into socket_error_lines, so they are taken after the loop; growing that
    // vector meanwhile could move its strings and leave earlier views dangling.
    for (const std::string& line : e.socket_error_lines) socket_texts.push_back(line);
    e.dns_related_evidence_line_count = dns.size();
    e.transport_evidence_line_count = transport.size();
    e.socket_error_line_count = e.socket_error_lines.size();
    e.socket_error_class_counts = diagnostic_log_evidence::count_socket_error_classes(socket_texts);

    e.pattern_counters = pattern_counters_of(causal);
    e.dns_pattern_counters = pattern_counters_of(dns);
    e.transport_pattern_counters = pattern_counters_of(transport);
    e.all_log_context_deadline_count = counter(e.pattern_counters, "contextDeadlineCount");
    e.all_log_os_error11004_count = counter(e.pattern_counters, "osError11004Count");
    e.normal_websocket_close1000_count = counter(e.pattern_counters, "websocketClose1000Count");
    e.dns_context_deadline_count = counter(e.dns_pattern_counters, "contextDeadlineCount");
    e.dns_os_error11004_count = counter(e.dns_pattern_counters, "osError11004Count");
    // From here the pattern counts come from the transport set, so a deadline on a DNS line shows
    // in the all-log and DNS counts but not in data_plane_context_deadline_count.
    const json::Value& t = e.transport_pattern_counters;
    e.ack_timeout_count = counter(t, "ackTimeoutCount");
    e.udp_buffer_pressure_count = counter(t, "udpBufferPressureCount");
    e.tcp_buffer_pressure_count = counter(t, "tcpBufferPressureCount");
    e.other_socket_pressure_count = counter(t, "otherSocketPressureCount");
    e.tls_or_http_failure_count = counter(t, "tlsOrHttpFailureCount");
    e.proxy_reject_count = counter(t, "proxyRejectCount");
    e.wsasend_error_count = counter(t, "wsasendErrorCount");
    e.connection_aborted_count = counter(t, "connectionAbortedCount");
    e.data_plane_context_deadline_count = counter(t, "contextDeadlineCount");

    e.remote_doh_configured = diagnostic_evaluation::has_runtime_remote_doh_server(input);
    // Without a configured remote DoH server both counts stay 0 and add nothing to the DNS signal
    // of dns_startup_penalty.
    if (e.remote_doh_configured) {
        e.remote_doh_activity_count = diagnostic_evaluation::collect_app_doh_lines(causal).size();
        e.remote_doh_failure_count = diagnostic_evaluation::filter_app_dns_failure_lines(causal).size();
    }

    e.media = diagnostic_log_evidence::aggregate_kernel_log_evidence(window.causal, zone);
    take_media_figures(e, e.media);
    e.limited_mux_enabled = flag_at(input.settings, "limitedMuxEnabled").value_or(false);
    const MediaCarrierSignals carrier = read_media_carrier_signals(e.media, e.limited_mux_enabled);
    e.media_carrier_churn_suspected = carrier.churn_suspected;
    e.media_socket_pressure_suspected = carrier.socket_pressure_suspected;
    e.media_carrier_recommendation = carrier.recommendation;
    e.preferred_stream_budget = preferred_stream_budget(input.sing_box_config_summary_after);

    e.stream_budget_suspected = e.ack_timeout_count > 0 && e.media_cdn_seen;
    // A degraded rate or an error alone is not instability. The read error comes from the
    // measurements, so the flag can be raised even with no causal lines.
    e.transport_instability = m.rate_degraded && (e.transport_error_count > 0 || m.read_error_present);
    e.dns_startup_penalty =
        dns_startup_penalty(m, e.dns_os_error11004_count, e.remote_doh_failure_count, e.dns_context_deadline_count);

    e.log_correlation_limited = !window.correlation.scope_ready;
    // Incomplete coverage limits the observation by itself; with complete coverage the
    // correlation's readiness decides.
    e.transport_log_observation_limited = coverage.complete() ? e.log_correlation_limited : true;
    return e;
}

}  // namespace pyrrox::diagnostic_verdicts
