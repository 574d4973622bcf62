/*
 * Works out which past rate the probe's average can be held against and whether the average falls
 * materially short of it. The probed node's own history comes first, and the median of the other
 * nodes is the second choice. Figures stored in the baseline win over figures computed here from
 * its summary rows. The list of other-node rates has to be filled before it is summarised, and the
 * availability flag and the drop test read the result of both steps.
 */
#include "services/diagnostics/verdicts/quality_reference.h"

#include <algorithm>
#include <compare>

#include "services/diagnostics/model/json_readers.h"
#include "services/diagnostics/verdicts/probe_readers.h"

namespace pyrrox::diagnostic_verdicts {
namespace {

constexpr double kMaterialFactor = 1.5, kMaterialGapMbps = 3.0, kMaterialFloorMbps = 10.0;

bool is_node(const json::Value& row, const std::optional<std::string>& node_id) {
    // False when no node id is known or the row's id is not a string; without a selected id, each
    // object row therefore counts as another node.
    const json::Value* id = member(row, "nodeId");
    return node_id && id && id->is_string() && id->get_ref<const std::string&>() == *node_id;
}

// The reference r is materially above the current rate c.
bool materially_above(double r, double c) {
    // With c = 4, r = 6 reaches the factor (6 >= 6) but its gap of 2 is too small, so the result
    // is false. With c = 2, r = 6 passes with a gap of 4.
    return r > 0.0 && r >= kMaterialFactor * c && (r - c >= kMaterialGapMbps || r >= kMaterialFloorMbps);
}

std::optional<double> selected_history(const json::Value& baseline, std::span<const json::Value> summaries,
                                       const std::optional<std::string>& node_id) {
    if (const json::Value* selected = member(baseline, "selectedSummary"); selected && selected->is_object()) {
        if (auto hint = positive_valid_at(*selected, "bandwidthHintMbps")) return hint;
    }
    if (!node_id) return std::nullopt;
    for (const json::Value& summary : summaries) {
        if (!is_node(summary, node_id)) continue;
        // A matching row without a usable hint does not end the search; a later row of the same
        // node may still supply one.
        if (auto hint = positive_valid_at(summary, "bandwidthHintMbps")) return hint;
    }
    return std::nullopt;
}

void summarize_other_nodes(const json::Value& baseline, NodeQualityReference& r) {
    const json::Value* figures = member(baseline, "otherBandwidth");
    const json::Value none;
    const json::Value& other = figures && figures->is_object() ? *figures : none;
    // A stored count stands even when it differs from the number of hints: nodeCount 5 with three
    // hints gives 5.
    r.comparable_other_node_count = count_at(other, "nodeCount").value_or(r.other_node_bandwidths.size());

    std::vector<double> sorted = r.other_node_bandwidths;
    // Sorts a copy, since other_node_bandwidths keeps summary order. strong_order is a total order
    // over doubles, as std::sort requires.
    std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    r.other_node_bandwidth_median_mbps = positive_valid_at(other, "medianMbps");
    if (!r.other_node_bandwidth_median_mbps && !sorted.empty()) {
        const std::size_t m = sorted.size();
        // 10, 20, 30 gives sorted[1] = 20; 10, 20, 30, 40 gives (20 + 30) / 2 = 25. The emptiness
        // test above keeps m / 2 - 1 from wrapping.
        r.other_node_bandwidth_median_mbps = m % 2 == 1 ? sorted[m / 2] : (sorted[m / 2 - 1] + sorted[m / 2]) / 2.0;
    }
    r.other_node_bandwidth_best_mbps = positive_valid_at(other, "bestMbps");
    if (!r.other_node_bandwidth_best_mbps && !sorted.empty()) r.other_node_bandwidth_best_mbps = sorted.back();
    r.other_node_bandwidth_worst_mbps = positive_valid_at(other, "worstMbps");
    if (!r.other_node_bandwidth_worst_mbps && !sorted.empty()) r.other_node_bandwidth_worst_mbps = sorted.front();
}

}  // namespace

std::optional<double> next_other_node_bandwidth_hint(std::span<const json::Value>& rows,
                                                     const std::optional<std::string>& selected_node_id) {
    while (!rows.empty()) {
        const json::Value& row = rows.front();
        rows = rows.subspan(1);
        if (!row.is_object() || is_node(row, selected_node_id)) continue;
        if (auto hint = positive_valid_at(row, "bandwidthHintMbps")) return hint;
    }
    return std::nullopt;
}

NodeQualityReference read_node_quality_reference(const json::Value& baseline, const ThroughputMeasurements& m) {
    NodeQualityReference r;
    r.baseline_status = text_at(baseline, "status").value_or("missing");
    const json::Value* listed = member(baseline, "summaries");
    const std::span<const json::Value> summaries = listed ? diagnostic_model::json_items(*listed)
                                                          : std::span<const json::Value>();

    r.selected_historical_mbps = selected_history(baseline, summaries, m.selected_node_id);
    if (const json::Value* selected = member(baseline, "selectedSummary"); selected && selected->is_object()) {
        r.selected_historical_sample_count = count_at(*selected, "sampleCount");
    }
    // The loop shrinks its own copy of the span, and each step consumes at least one row or
    // returns none, so it ends.
    for (std::span<const json::Value> rows = summaries;;) {
        auto hint = next_other_node_bandwidth_hint(rows, m.selected_node_id);
        if (!hint) break;
        r.other_node_bandwidths.push_back(*hint);
    }
    summarize_other_nodes(baseline, r);

    // A single other node is no reference: without own history it takes a count of two or more and
    // a median.
    r.local_reference_available =
        r.baseline_status == "ok" &&
        (r.selected_historical_mbps || (r.comparable_other_node_count >= 2 && r.other_node_bandwidth_median_mbps));

    // The drop test reads the figures whatever the baseline's status.
    if (m.average_mbps_usable) {
        // History that fails the test does not block the median. At c = 20, a history of 25 misses
        // the required 30, yet a median of 40 over three nodes passes and becomes the reference.
        const double c = m.average_mbps;
        if (r.selected_historical_mbps && materially_above(*r.selected_historical_mbps, c)) {
            r.materially_below_reference = true;
            r.reference_source = "selected_node_history";
            r.reference_mbps = r.selected_historical_mbps;
        } else if (r.comparable_other_node_count >= 2 && r.other_node_bandwidth_median_mbps &&
                   materially_above(*r.other_node_bandwidth_median_mbps, c)) {
            r.materially_below_reference = true;
            r.reference_source = "other_node_bandwidth_median";
            r.reference_mbps = r.other_node_bandwidth_median_mbps;
        }
    }
    return r;
}

}  // namespace pyrrox::diagnostic_verdicts
