// What the media performance section reads once before its verdict: the TCP
// throughput comparison built again, the probe's figures, the kernel log
// evidence of every launch, the carrier's churn and socket pressure, the QUIC
// and stream budget policy, the scan coverage, and the pattern counters over
// two line lists that differ on purpose (the buffer pressure counters over the
// tail and socket-pressure lines, each distinct line once; the ack timeout
// counter over the tail lines, repeats kept). Pure but for the policy summary,
// which reads the settings and is asked only when the kernel configuration
// summary carries no stream budget.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/log_evidence/media_evidence.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"

namespace pyrrox::diagnostic_checks {

// The current settings' network policy summary (its `preferredStreamBudget`).
using PolicySummarySource = std::function<json::Value()>;

struct MediaPerformanceFacts {
    json::Value comparison;  // "tcp-throughput-comparison-v1"
    std::optional<std::string> primary_diagnosis;

    std::string probe_status;  // "missing" when no string
    std::optional<double> average_mbps, p10_mbps, p50_mbps, p95_mbps, peak_mbps;
    std::optional<std::string> capacity_class;
    // Status exactly "ok", `measurementUsable` not false, `nodeIdentityStable` not false.
    bool probe_usable = false;
    bool session_active = false;

    diagnostic_log_evidence::KernelMediaEvidence evidence;
    bool media_cdn_seen = false;
    bool limited_mux_enabled = false;
    diagnostic_verdicts::MediaCarrierSignals carrier;
    bool quic_fast_fail = false;
    std::optional<std::uint64_t> preferred_stream_budget;

    json::Value coverage;
    bool scan_window_limited = false;
    std::uint64_t udp_buffer_pressure_count = 0, tcp_buffer_pressure_count = 0, other_socket_pressure_count = 0;
    std::uint64_t ack_timeout_count = 0;
};

// Per source name ("access", "error", "process"), the tail lines and then the
// socket-pressure lines; all of them sorted by bytes, each distinct line once.
std::vector<std::string> collect_media_pressure_lines(const diagnostic_model::RunnerInput& input);

// Per source name, the tail lines in their order, repeats kept.
std::vector<std::string> collect_media_tail_lines(const diagnostic_model::RunnerInput& input);

MediaPerformanceFacts read_media_performance_facts(const diagnostic_model::RunnerInput& input,
                                                   const PolicySummarySource& policy_summary);

}  // namespace pyrrox::diagnostic_checks
