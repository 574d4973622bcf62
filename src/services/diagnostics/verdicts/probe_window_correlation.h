// Ties the captured kernel log lines to the throughput probe's transfer: the
// transfer window and a grace margin around it (1 s before, 2 s after), the
// probe's target host, the lines selected for the probe (by request id, by
// target, at least by route), and those of them inside the transfer (causal
// evidence) or only in the margin. The mode records how far the tie got; only
// "probe_window_request_id" and "probe_window_target" make it scope-ready. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"

namespace pyrrox::diagnostic_verdicts {

inline constexpr std::int64_t kGraceBeforeMs = 1000, kGraceAfterMs = 2000;

struct ProbeWindowLogCorrelation {
    std::string mode;
    bool scope_ready = false;
    std::uint64_t source_line_count = 0;
    std::uint64_t timestamped_line_count = 0;
    std::uint64_t matched_line_count = 0;
    std::uint64_t unscoped_line_count = 0;
    std::optional<std::string> target_host;
    std::vector<std::string> probe_request_ids;  // distinct, ascending by bytes
    std::uint64_t target_match_count = 0;
    std::uint64_t request_id_match_count = 0;
    std::uint64_t excluded_unrelated_line_count = 0;
    std::uint64_t excluded_policy_line_count = 0;
    std::optional<timestamp::Instant> probe_started_at, probe_finished_at;
    std::optional<timestamp::Instant> window_start_at, window_end_at;
};

struct ProbeWindowLines {
    ProbeWindowLogCorrelation correlation;
    std::vector<diagnostic_log_evidence::KernelLogLine> matched;
    // Matched lines inside the transfer; none unless scope-ready with both ends.
    std::vector<diagnostic_log_evidence::KernelLogLine> causal;
    // Matched lines outside the transfer; all of them when an end is missing.
    std::vector<diagnostic_log_evidence::KernelLogLine> grace_only;
};

// `captured`: the run's kernel log lines in capture order.
ProbeWindowLines correlate_probe_window(const json::Value& throughput_probe,
                                        std::vector<diagnostic_log_evidence::KernelLogLine> captured);

// The endpoint host trimmed of Unicode white space, its trailing dots cut and
// ASCII lower-cased; none when nothing is left.
std::optional<std::string> prepare_probe_target_host(const json::Value& throughput_probe);

// The record's 24 keys; instants as RFC 3339 UTC text ("+00:00"), null when absent.
json::Value probe_window_log_correlation_to_json(const ProbeWindowLogCorrelation& correlation);

}  // namespace pyrrox::diagnostic_verdicts
