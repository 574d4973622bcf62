// What the bounded TCP download probe of a run measured: its status and
// validity, the valid samples and their statistics (percentiles, half
// averages, tail ratio, dispersion), startup timing, stop and body-read flags,
// and the rate-shape flags the primary diagnosis reads. Pure; a key of the
// wrong kind is absent, and nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_verdicts {

inline constexpr double kLowRateMbps = 10.0;

struct ThroughputMeasurements {
    std::string probe_status = "missing";
    bool measurement_usable = false;
    bool node_identity_stable = false;
    bool node_identity_evidence_present = false;
    bool probe_valid_for_comparison = false;
    std::optional<std::string> selected_node_id;

    double average_mbps = 0.0, sustained_average_mbps = 0.0;
    bool average_mbps_usable = false, sustained_average_mbps_usable = false;

    std::vector<double> samples;         // valid samples, input order
    std::vector<double> sorted_samples;  // ascending, IEEE-754 total order
    std::uint64_t sample_count = 0;
    std::optional<double> p10_mbps, p50_mbps, p95_mbps;

    json::Value sample_aggregation_basis;
    std::optional<double> first_half_average_mbps, second_half_average_mbps;
    std::optional<double> tail_degradation_ratio;
    std::optional<double> sample_spread_ratio, sample_coefficient_of_variation;

    std::optional<std::uint64_t> elapsed_ms, response_headers_elapsed_ms, first_body_byte_elapsed_ms;
    std::optional<std::uint64_t> startup_overhead_ms;
    std::optional<double> startup_overhead_ratio;

    std::optional<std::string> completion_reason;
    bool completed_max_bytes = false, timeout_budget_reached = false;
    bool read_error_present = false, body_stall_observed = false;
    std::optional<bool> body_growth_observed;
    std::optional<std::uint64_t> content_length, read_count, max_read_gap_ms, last_read_offset_ms,
        body_stall_threshold_ms;
    std::optional<std::string> transfer_encoding, content_type;

    bool tail_drop = false, rate_degraded = false, low_rate = false;
};

// `throughput_probe` and `node_selection_invariant` as the runner input holds them.
ThroughputMeasurements read_throughput_measurements(const json::Value& throughput_probe,
                                                    const json::Value& node_selection_invariant);

// Nearest rank, halves away from zero, of a non-empty ascending list.
double nearest_rank_percentile(const std::vector<double>& sorted, double q);

}  // namespace pyrrox::diagnostic_verdicts
