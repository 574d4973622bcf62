/*
 * Builds one JSON document from the throughput rows of the node-quality store, read once so that
 * its parts describe the same set of rows. One pass picks the row of the selected node, another
 * collects the usable rates of the other nodes, and a third serializes a capped list of rows. The
 * rates are sorted before the median, best and worst are taken from them by position. A missing
 * selected row or an empty set of rates gives nulls, not an error.
 */
#include "services/diagnostics/throughput/quality_baseline.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "foundation/timestamp.h"
#include "services/common/node_quality/quality_probe.h"
#include "services/diagnostics/throughput/window_records.h"

namespace pyrrox::diagnostic_throughput {
namespace {

json::Value summary_value(const node_quality::NodeQualitySummary& row) {
    auto value = row.to_value();  // fails only for a number beyond 64 bits, which a row never holds
    return value ? std::move(value).value() : json::Value(nullptr);
}

// The upper of the two middle values for an even count: index (n - 1) / 2
// rounded half away from zero.
json::Value median_of(const std::vector<double>& ascending) {
    // Keeps size() - 1 below from wrapping round on an empty vector. For 10, 20, 30 and 40 the
    // index is 3 * 0.5 = 1.5, rounded to 2, so the result is 30.
    if (ascending.empty()) return nullptr;
    return ascending[static_cast<std::size_t>(std::round(static_cast<double>(ascending.size() - 1) * 0.5))];
}

}  // namespace

json::Value build_local_quality_baseline(const std::string& node_id, const Clock& clock) {
    const std::string captured_at = timestamp::format_rfc3339_utc(clock.wall_now());
    const auto rows = node_quality::list_node_quality_summaries(node_quality::NetworkProfile::Throughput);

    json::Value selected = nullptr;
    for (const auto& row : rows) {
        if (row.node_id == node_id) {
            selected = summary_value(row);
            break;
        }
    }
    std::vector<double> others;
    for (const auto& row : rows) {
        // A zero, negative or non-finite hint is dropped too, so it can't become the worst rate.
        if (row.node_id == node_id || !row.bandwidth_hint_mbps) continue;
        const double rate = *row.bandwidth_hint_mbps;
        if (std::isfinite(rate) && rate > 0) others.push_back(rate);
    }
    others = sorted_rates(others);
    json::Value summaries = json::Value::array();
    // The cap applies to this list alone: with 100 rows it holds 64, while summaryCount says 100
    // and the rates above were drawn from all 100.
    for (std::size_t i = 0; i < rows.size() && i < kBaselineSummaryLimit; ++i) summaries.push_back(summary_value(rows[i]));

    std::optional<double> selected_rate;
    const json::Value hint = json::member_or_null(selected, "bandwidthHintMbps");
    if (hint.is_number()) selected_rate = hint.get<double>();
    // Same test as for the other nodes. A usable rate here makes comparisonReady true by itself;
    // without it, at least two other rates are needed.
    const bool selected_usable = selected_rate && std::isfinite(*selected_rate) && *selected_rate > 0;

    json::Value other_bandwidth = {
        {"nodeCount", static_cast<std::uint64_t>(others.size())},
        {"medianMbps", median_of(others)},
        {"bestMbps", others.empty() ? json::Value(nullptr) : json::Value(others.back())},
        {"worstMbps", others.empty() ? json::Value(nullptr) : json::Value(others.front())},
        {"countMeaning", "other nodes with finite bandwidthHintMbps"},
    };
    return json::Value{
        {"status", "ok"},
        {"profile", "throughput"},
        {"capturedAt", captured_at},
        {"selectedNodeId", node_id},
        {"selectedSummary", selected},
        {"summaries", std::move(summaries)},
        {"summaryCount", static_cast<std::uint64_t>(rows.size())},
        {"summariesTruncated", rows.size() > kBaselineSummaryLimit},
        {"summaryLimit", static_cast<std::uint64_t>(kBaselineSummaryLimit)},
        {"otherBandwidth", std::move(other_bandwidth)},
        {"comparisonReady", others.size() >= 2 || selected_usable},
        {"source", "localNodeQualityStoreBeforeCurrentProbe"},
        {"bandwidthMetric", "averageMbps"},
        {"note",
         "The baseline is read before the current probe writes its result; it is only a same-client local quality "
         "reference."},
    };
}

}  // namespace pyrrox::diagnostic_throughput
