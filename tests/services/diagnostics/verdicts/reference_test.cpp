// The node-quality reference: history, other nodes and their figures, the
// availability rule and the material drop at its thresholds.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/diagnostics/verdicts/quality_reference.h"
#include "verdict_fixtures.h"

namespace pyrrox::diagnostic_verdicts {
namespace reference_test {

using fixtures::parsed;
using Opt = std::optional<double>;

// Builds the measurement of the present run with node "A" selected unless told otherwise. An
// average of 0 is marked unusable, which the drop test relies on for its case without a
// measurement.
ThroughputMeasurements current(double average, std::optional<std::string> node = "A") {
    ThroughputMeasurements m;
    m.average_mbps = average;
    m.average_mbps_usable = average > 0;
    m.selected_node_id = std::move(node);
    return m;
}

TEST(NodeQualityReference, OtherNodeHintsSkipTheSelectedNodeAndUnusableRows) {
    // The rows mix usable hints with ones to skip: text, zero, negative and null hints, and
    // entries that are no objects. A missing id and the number 3 as id both count as other nodes.
    const json::Value rows = parsed(R"([{"nodeId":"A","bandwidthHintMbps":9},{"bandwidthHintMbps":50},
        {"nodeId":3,"bandwidthHintMbps":0.5},{"nodeId":"B","bandwidthHintMbps":"50"},{"nodeId":"B","bandwidthHintMbps":0},
        {"nodeId":"B","bandwidthHintMbps":-5},{"nodeId":"B","bandwidthHintMbps":null},"x",7,{"nodeId":"","bandwidthHintMbps":2}])");
    auto drain = [&](std::optional<std::string> node) {
        std::vector<double> out;
        // The span only views the array inside rows and is shortened by each call, so rows must
        // outlive it and each drain needs its own.
        std::span<const json::Value> cursor(rows.get_ref<const json::Value::array_t&>());
        while (auto hint = next_other_node_bandwidth_hint(cursor, node)) out.push_back(*hint);
        EXPECT_TRUE(cursor.empty());
        return out;
    };
    EXPECT_EQ(drain("A"), (std::vector<double>{50, 0.5, 2}));
    EXPECT_EQ(drain(std::nullopt), (std::vector<double>{9, 50, 0.5, 2}));
    // An empty selected id is a real id here: it excludes the row with "" and its hint of 2, but
    // not the row without an id, whose 50 stays. With no selected node nothing is excluded, which
    // is why 9 appears above.
    EXPECT_EQ(drain(""), (std::vector<double>{9, 50, 0.5}));
}

TEST(NodeQualityReference, FiguresAndAvailability) {
    struct Case {
        const char* baseline;
        Opt history, median, best, worst;
        std::uint64_t count;
        bool available;
    };
    // History comes from the selected summary, or from the first usable row of node A: a hint of 0
    // gives way to 40, and the text "9" to 25. Hints of 20 and 30 have the median 25. A nodeCount
    // of 5.0 is no count, so 2 is taken from the rows with the median 3.5, while the declared best
    // of 99 stays. Availability needs the status "ok" in lower case and either a history or at
    // least two other nodes.
    const Case cases[] = {
        {"null", {}, {}, {}, {}, 0, false},
        {R"({"status":"ok","selectedSummary":{"bandwidthHintMbps":0},"summaries":[{"nodeId":"A","bandwidthHintMbps":40}]})",
         40, {}, {}, {}, 0, true},
        {R"({"status":"ok","summaries":[{"nodeId":"A","bandwidthHintMbps":"9"},{"nodeId":"A","bandwidthHintMbps":25}]})",
         25, {}, {}, {}, 0, true},
        {R"({"status":"ok","summaries":[{"nodeId":"A","bandwidthHintMbps":10},{"nodeId":"B","bandwidthHintMbps":20},{"nodeId":"C","bandwidthHintMbps":30}]})",
         10, 25, 30, 20, 2, true},
        {R"({"status":"ok","summaries":[{"nodeId":"B","bandwidthHintMbps":30},{"nodeId":"C","bandwidthHintMbps":10},{"nodeId":"D","bandwidthHintMbps":20}]})",
         {}, 20, 30, 10, 3, true},
        // One other node is never a reference.
        {R"({"status":"ok","summaries":{"nodeId":"B","bandwidthHintMbps":30}})", {}, 30, 30, 30, 1, false},
        {R"({"status":"ok","otherBandwidth":{"nodeCount":5,"medianMbps":12}})", {}, 12, {}, {}, 5, true},
        {R"({"status":"ok","otherBandwidth":{"nodeCount":5.0,"bestMbps":99},"summaries":[{"nodeId":"B","bandwidthHintMbps":3},{"nodeId":"C","bandwidthHintMbps":4}]})",
         {}, 3.5, 99, 3, 2, true},
        {R"({"status":"OK","selectedSummary":{"bandwidthHintMbps":50}})", 50, {}, {}, {}, 0, false},
    };
    for (const auto& c : cases) {
        // The measured average plays no part in these figures; current(1) matters for naming node
        // A as the selected one.
        const auto r = read_node_quality_reference(parsed(c.baseline), current(1));
        EXPECT_EQ(r.selected_historical_mbps, c.history) << c.baseline;
        EXPECT_EQ(r.other_node_bandwidth_median_mbps, c.median) << c.baseline;
        EXPECT_EQ(r.other_node_bandwidth_best_mbps, c.best) << c.baseline;
        EXPECT_EQ(r.other_node_bandwidth_worst_mbps, c.worst) << c.baseline;
        EXPECT_EQ(r.comparable_other_node_count, c.count) << c.baseline;
        EXPECT_EQ(r.local_reference_available, c.available) << c.baseline;
    }
    const auto missing = read_node_quality_reference(parsed("null"), current(1));
    // No baseline at all is reported as a status of its own, not as an empty text.
    EXPECT_EQ(missing.baseline_status, "missing");
    EXPECT_EQ(read_node_quality_reference(parsed(R"({"selectedSummary":{"sampleCount":4}})"), current(1))
                  .selected_historical_sample_count,
              4u);
}

TEST(NodeQualityReference, MaterialDropTriesHistoryBeforeTheMedian) {
    struct Case {
        double current;
        const char* baseline;
        std::optional<std::string> source;
        Opt reference;
    };
    // A drop needs both a gap and a ratio. 6 against 4 is 1.5 times as much, but the gap of 2 is
    // too small; 7 against 4 has a gap of 3 and counts. 10.4 against 7 has a gap of 3.4 but is
    // only about 1.49 times as much, while 12 against 8 reaches 1.5 and counts. If the history
    // shows no drop the median is tried, provided there are at least two other nodes.
    const Case cases[] = {
        {4, R"({"selectedSummary":{"bandwidthHintMbps":6}})", {}, {}},
        {4, R"({"selectedSummary":{"bandwidthHintMbps":7}})", "selected_node_history", 7},
        {8, R"({"selectedSummary":{"bandwidthHintMbps":12}})", "selected_node_history", 12},
        {1, R"({"selectedSummary":{"bandwidthHintMbps":2}})", {}, {}},
        {7, R"({"selectedSummary":{"bandwidthHintMbps":10.4}})", {}, {}},
        {20, R"({"selectedSummary":{"bandwidthHintMbps":30}})", "selected_node_history", 30},
        {4, R"({"selectedSummary":{"bandwidthHintMbps":5},"otherBandwidth":{"nodeCount":2,"medianMbps":40}})",
         "other_node_bandwidth_median", 40},
        {4, R"({"otherBandwidth":{"nodeCount":1,"medianMbps":40}})", {}, {}},
        {0, R"({"selectedSummary":{"bandwidthHintMbps":50}})", {}, {}},
        // The status does not gate the drop.
        {5, R"({"status":"stale","selectedSummary":{"bandwidthHintMbps":50}})", "selected_node_history", 50},
    };
    for (const auto& c : cases) {
        const auto r = read_node_quality_reference(parsed(c.baseline), current(c.current));
        // The flag, the source and the figure belong together: a case without a source expects no
        // drop and no reference figure either.
        EXPECT_EQ(r.materially_below_reference, c.source.has_value()) << c.current << " " << c.baseline;
        EXPECT_EQ(r.reference_source, c.source) << c.current << " " << c.baseline;
        EXPECT_EQ(r.reference_mbps, c.reference) << c.current << " " << c.baseline;
    }
}

}  // namespace reference_test
}  // namespace pyrrox::diagnostic_verdicts
