// The kernel-log evidence of the probe's transfer: what the causal lines of
// the probe window (matched lines inside the transfer, only when tied to the
// probe by request id or target) show of DNS and transport trouble, socket
// errors, remote DoH, media and the carrier, and the flags that decide
// whether a rate decline is laid on the transport and a slow start on DNS.
// Lines that merely co-occur with the probe never become error evidence.
// Pure; a count read from free JSON is an unsigned integer or 0; nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/local_zone.h"
#include "services/diagnostics/log_evidence/media_evidence.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/verdicts/log_coverage_flags.h"
#include "services/diagnostics/verdicts/probe_window_correlation.h"
#include "services/diagnostics/verdicts/probe_window_lines.h"
#include "services/diagnostics/verdicts/throughput_measurements.h"

namespace pyrrox::diagnostic_verdicts {

inline constexpr std::uint64_t kCarrierChurnMinAttempts = 8;

// How many socket error and transport lines the evidence keeps as records for
// the report's arrays; its counts are always over the whole sets.
inline constexpr std::size_t kKeptSocketErrorLines = 12, kKeptTransportLines = 24;

// The carrier's churn and the media sockets' pressure, from the media figures.
struct MediaCarrierSignals {
    bool churn_suspected = false;
    bool socket_pressure_suspected = false;
    // "no_carrier_churn_signal",
    // "verify_limited_mux_server_compatibility_and_compare_carrier_failures" or
    // "compare_limited_mux_experiment_before_changing_default_transport".
    std::string_view recommendation;
};

// Churn: at least 8 carrier attempts and a failure, a retry, a concurrency
// window above 2 carriers or more than one window with several. Pressure:
// media socket pressure with churn or with a media CDN request.
MediaCarrierSignals read_media_carrier_signals(const diagnostic_log_evidence::KernelMediaEvidence& media,
                                               bool limited_mux_enabled);

// The kernel configuration summary's
// `remarks`.`networkProfile`.`streamBudget`.`preferredStreamBudget` when it is
// an unsigned integer.
std::optional<std::uint64_t> preferred_stream_budget(const json::Value& config_summary);

// A valid probe whose startup took at least 1 s and either 3 s or a quarter
// of the whole, with a DNS failure signal (the three counts, summed saturating).
bool dns_startup_penalty(const ThroughputMeasurements& measurements, std::uint64_t dns_os_error11004_count,
                         std::uint64_t remote_doh_failure_count, std::uint64_t dns_context_deadline_count);

struct LogEvidence {
    using Count = std::uint64_t;

    // The causal lines split: DNS lines (`is_dns_evidence_line`), transport
    // lines (the rest) and socket error lines (those with a socket class).
    Count dns_related_evidence_line_count = 0, transport_evidence_line_count = 0, socket_error_line_count = 0;
    std::vector<std::string> socket_error_lines;
    // The first kKeptSocketErrorLines socket error lines and kKeptTransportLines transport lines.
    std::vector<KernelLogLine> socket_error_records, transport_records;
    json::Value socket_error_class_counts = json::Value::object();

    // `patternCounters` of the census over the causal, DNS and transport lines (null when missing).
    json::Value pattern_counters, dns_pattern_counters, transport_pattern_counters;
    Count all_log_context_deadline_count = 0, all_log_os_error11004_count = 0;
    Count normal_websocket_close1000_count = 0;
    Count dns_context_deadline_count = 0, dns_os_error11004_count = 0;
    Count ack_timeout_count = 0, udp_buffer_pressure_count = 0, tcp_buffer_pressure_count = 0,
          other_socket_pressure_count = 0, tls_or_http_failure_count = 0, proxy_reject_count = 0,
          wsasend_error_count = 0, connection_aborted_count = 0;
    Count data_plane_context_deadline_count = 0;

    bool remote_doh_configured = false;
    Count remote_doh_activity_count = 0, remote_doh_failure_count = 0;

    // Transport lines matching one of the six transport patterns, or with a socket class.
    Count transport_error_count = 0;

    // The media evidence of the causal lines, and the figures read from it.
    diagnostic_log_evidence::KernelMediaEvidence media;
    Count media_direct_route_count = 0, proxy_route_count = 0, direct_route_count = 0;
    Count confirmed_media_error_like_count = 0;
    Count media_carrier_attempt_count = 0, media_carrier_failure_count = 0, media_carrier_retry_count = 0;
    Count media_carrier_concurrent_window_peak = 0, media_carrier_concurrent_window_count = 0;
    Count media_socket_pressure_count = 0, media_request_count = 0, googlevideo_count = 0, video_playback_count = 0;
    bool media_cdn_seen = false;

    bool limited_mux_enabled = false;
    bool media_carrier_churn_suspected = false, media_socket_pressure_suspected = false;
    std::string media_carrier_recommendation = "no_carrier_churn_signal";
    std::optional<Count> preferred_stream_budget;

    bool stream_budget_suspected = false, dns_startup_penalty = false, transport_instability = false;
    bool log_correlation_limited = true, transport_log_observation_limited = true;

    bool no_transport_error() const { return transport_error_count == 0; }
};

// `window`: the probe window of `input`'s captured lines; only its causal
// lines and its scope readiness are read. `zone` orders local timestamp texts.
LogEvidence derive_log_evidence(const diagnostic_model::RunnerInput& input, const ProbeWindowLines& window,
                                const ThroughputMeasurements& measurements, const KernelLogCoverageFlags& coverage,
                                const LocalZone& zone = process_local_zone());

}  // namespace pyrrox::diagnostic_verdicts
