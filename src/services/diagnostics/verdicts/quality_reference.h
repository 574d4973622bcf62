// The local reference the probe's rate is set against: the probed node's own
// history in the node-quality store, or the median of comparable other nodes,
// and whether the current average rate is materially below it. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/verdicts/throughput_measurements.h"

namespace pyrrox::diagnostic_verdicts {

struct NodeQualityReference {
    std::string baseline_status = "missing";
    std::optional<double> selected_historical_mbps;
    std::optional<std::uint64_t> selected_historical_sample_count;
    std::vector<double> other_node_bandwidths;  // summary order
    std::uint64_t comparable_other_node_count = 0;
    std::optional<double> other_node_bandwidth_median_mbps, other_node_bandwidth_best_mbps,
        other_node_bandwidth_worst_mbps;
    bool local_reference_available = false;
    bool materially_below_reference = false;
    std::optional<std::string> reference_source;  // "selected_node_history" or "other_node_bandwidth_median"
    std::optional<double> reference_mbps;
};

// `quality_baseline_before`: the probe's `qualityBaselineBefore` (null when absent).
NodeQualityReference read_node_quality_reference(const json::Value& quality_baseline_before,
                                                 const ThroughputMeasurements& measurements);

// Step of the other-node bandwidths: the next finite, positive
// `bandwidthHintMbps` of an object row whose `nodeId` is not a string equal to
// `selected_node_id`; `rows` moves past what it read. None when exhausted.
std::optional<double> next_other_node_bandwidth_hint(std::span<const json::Value>& rows,
                                                     const std::optional<std::string>& selected_node_id);

}  // namespace pyrrox::diagnostic_verdicts
