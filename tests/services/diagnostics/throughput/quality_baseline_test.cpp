#include "services/diagnostics/throughput/quality_baseline.h"

#include <gtest/gtest.h>

#include "services/common/node_quality/quality_store.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_throughput {
namespace {

using node_quality::NodeQualitySample;

// Writes node-quality.json with one throughput sample per node (no hint: a
// connect sample with an RTT instead).
void write_store(const std::vector<std::pair<std::string, std::optional<double>>>& nodes) {
    node_quality::NodeQualityStoreFile store;
    for (const auto& [id, hint] : nodes) {
        NodeQualitySample s;
        s.node_id = id;
        s.sampled_at = "2025-03-01T10:00:00+00:00";
        s.source = std::string(hint ? node_quality::kDiagnosticThroughput : node_quality::kClientProbe);
        s.bandwidth_hint_mbps = hint;
        if (!hint) s.rtt_ms = 80;
        store.samples_by_node[id].push_back(s);
    }
    ASSERT_TRUE(node_quality::serialize_node_quality_store(store));
}

TEST(LocalQualityBaseline, OtherNodesRatesAndTheSelectedRow) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::optional<double>>> nodes;
        std::uint64_t count;
        json::Value median, best, worst;
        bool ready;
    };
    const Case cases[] = {
        {"two others", {{"a", 10}, {"b", 20}}, 2, 20.0, 20.0, 10.0, true},
        {"three others", {{"a", 5}, {"b", 30}, {"c", 9}}, 3, 9.0, 30.0, 5.0, true},
        {"one other", {{"a", 12}}, 1, 12.0, 12.0, 12.0, false},
        {"a hint of 0 and none", {{"a", 0.0}, {"b", std::nullopt}, {"c", 7}}, 1, 7.0, 7.0, 7.0, false},
        {"the selected row only", {{"sel", 35.5}}, 0, nullptr, nullptr, nullptr, true},
        {"a selected rate of 0", {{"sel", 0.0}, {"a", 3}}, 1, 3.0, 3.0, 3.0, false},
        {"the selected rate left out", {{"sel", 99}, {"a", 1}, {"b", 2}}, 2, 2.0, 2.0, 1.0, true},
    };
    for (const auto& c : cases) {
        testing::TempMachine machine;
        write_store(c.nodes);
        const auto b = build_local_quality_baseline("sel");
        const auto& other = b["otherBandwidth"];
        EXPECT_EQ(other["nodeCount"], c.count) << c.name;
        EXPECT_EQ(other["medianMbps"], c.median) << c.name;
        EXPECT_EQ(other["bestMbps"], c.best) << c.name;
        EXPECT_EQ(other["worstMbps"], c.worst) << c.name;
        EXPECT_EQ(b["comparisonReady"], c.ready) << c.name;
        EXPECT_EQ(b["summaryCount"], c.nodes.size()) << c.name;
        EXPECT_EQ(b["summaries"].size(), c.nodes.size()) << c.name;  // hints of 0 and none still listed
        bool has_selected = false;
        for (const auto& [id, hint] : c.nodes) has_selected = has_selected || id == "sel";
        EXPECT_EQ(b["selectedSummary"].is_object(), has_selected) << c.name;
        if (has_selected) {
            EXPECT_EQ(b["selectedSummary"]["nodeId"], "sel") << c.name;
            bool listed = false;
            for (const auto& row : b["summaries"]) listed = listed || row == b["selectedSummary"];
            EXPECT_TRUE(listed) << c.name;
        }
    }
}

TEST(LocalQualityBaseline, TheDocumentAndAnEmptyStore) {
    testing::TempMachine machine;
    testing::FakeTime time;
    const auto b = build_local_quality_baseline("n1", time);
    EXPECT_EQ(b, json::Value::parse(R"({
        "status": "ok", "profile": "throughput", "capturedAt": "2025-03-04T05:06:07+00:00",
        "selectedNodeId": "n1", "selectedSummary": null, "summaries": [], "summaryCount": 0,
        "summariesTruncated": false, "summaryLimit": 64,
        "otherBandwidth": {"nodeCount": 0, "medianMbps": null, "bestMbps": null, "worstMbps": null,
                           "countMeaning": "other nodes with finite bandwidthHintMbps"},
        "comparisonReady": false, "source": "localNodeQualityStoreBeforeCurrentProbe",
        "bandwidthMetric": "averageMbps",
        "note": "The baseline is read before the current probe writes its result; it is only a same-client local quality reference."
    })"));
}

TEST(LocalQualityBaseline, EmbedsSixtyFourRowsAndCountsThemAll) {
    for (std::size_t n : {64u, 65u}) {
        testing::TempMachine machine;
        std::vector<std::pair<std::string, std::optional<double>>> nodes;
        for (std::size_t i = 0; i < n; ++i) nodes.emplace_back("n" + std::to_string(i), static_cast<double>(i + 1));
        write_store(nodes);
        const auto b = build_local_quality_baseline("n0");
        EXPECT_EQ(b["summaries"].size(), 64u) << n;
        EXPECT_EQ(b["summaryCount"], n) << n;
        EXPECT_EQ(b["summariesTruncated"], n > 64) << n;
        EXPECT_EQ(b["otherBandwidth"]["nodeCount"], n - 1) << n;
        EXPECT_EQ(b["summaries"][0]["nodeId"], "n" + std::to_string(n - 1)) << n;  // best first, as read
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput
