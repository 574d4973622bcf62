#include "services/diagnostics/throughput/sample_accumulator.h"

#include <gtest/gtest.h>

namespace pyrrox::diagnostic_throughput {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

const Instant kStart = Instant{} + std::chrono::hours{1};

Instant at_ms(double ms) { return kStart + microseconds(static_cast<long long>(ms * 1000)); }

json::Value document_of(const SampleAccumulator& samples) {
    json::Value d = json::Value::object();
    write_throughput_figures(d, samples, derive_throughput_figures(samples));
    return d;
}

TEST(ThroughputAccumulator, TwoWindowsGiveEveryFigure) {
    SampleAccumulator s(kStart);
    s.record_read(at_ms(500), 1'250'000);
    s.record_read(at_ms(2499), 1);  // under 2 s since the window opened: still the same window
    s.record_read(at_ms(2500), 1'249'999);
    s.record_read(at_ms(3000), 5'000'000);
    s.finish(at_ms(4500));
    const auto d = document_of(s);
    EXPECT_EQ(d["totalBytes"], 7'500'000u);
    EXPECT_EQ(d["bodyBytes"], 7'500'000u);
    EXPECT_EQ(d["readCount"], 4u);
    EXPECT_EQ(d["maxReadGapMs"], 1999u);
    EXPECT_EQ(d["bodyStallObserved"], true);
    EXPECT_EQ(d["lastReadOffsetMs"], 3000u);
    EXPECT_EQ(d["elapsedMs"], 4500u);
    EXPECT_EQ(d["firstBodyByteElapsedMs"], 500u);
    EXPECT_EQ(d["startupOverheadMs"], 500u);
    EXPECT_DOUBLE_EQ(d["startupOverheadRatio"].get<double>(), 0.5 / 4.5);
    EXPECT_EQ(d["bodyTransferElapsedMs"], 4000u);
    EXPECT_DOUBLE_EQ(d["averageMbps"].get<double>(), 60.0 / 4.5);
    EXPECT_DOUBLE_EQ(d["sustainedAverageMbps"].get<double>(), 15);
    EXPECT_EQ(d["capacityClass"], "10_to_25_mbps");
    EXPECT_EQ(d["sampleCount"], 2u);
    EXPECT_EQ(d["samplesMbps"].dump(), "[10.0,20.0]");
    ASSERT_EQ(d["sampleWindows"].size(), 2u);
    EXPECT_EQ(d["sampleWindows"][0]["startOffsetMs"], 500u);
    EXPECT_EQ(d["sampleWindows"][0]["endOffsetMs"], 2500u);
    EXPECT_EQ(d["sampleWindows"][0]["readCount"], 3u);
    EXPECT_EQ(d["sampleWindows"][0]["lastReadOffsetMs"], 2500u);
    EXPECT_EQ(d["sampleWindows"][0]["bodyStallObserved"], true);
    EXPECT_EQ(d["sampleWindows"][1]["startOffsetMs"], 2500u);
    EXPECT_EQ(d["sampleWindows"][1]["endOffsetMs"], 4500u);
    EXPECT_EQ(d["sampleWindows"][1]["readCount"], 1u);
    EXPECT_EQ(d["sampleWindows"][1]["lastReadOffsetMs"], 3000u);
    EXPECT_EQ(d["sampleWindows"][1]["maxReadGapMs"], 1500u);  // the terminal gap lands in the last window
    EXPECT_EQ(d["p10Mbps"], 10.0);
    EXPECT_EQ(d["p50Mbps"], 20.0);
    EXPECT_EQ(d["p95Mbps"], 20.0);
    EXPECT_EQ(d["peakMbps"], 20.0);
    EXPECT_DOUBLE_EQ(d["sampleSpreadRatio"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(d["sampleCoefficientOfVariation"].get<double>(), 5.0 / 15);
    EXPECT_DOUBLE_EQ(d["firstHalfAverageMbps"].get<double>(), 10);
    EXPECT_DOUBLE_EQ(d["secondHalfAverageMbps"].get<double>(), 20);
    EXPECT_DOUBLE_EQ(d["tailDegradationRatio"].get<double>(), 1);
}

TEST(ThroughputAccumulator, ASingleReadInItsOwnMillisecondLeavesNoWindow) {
    SampleAccumulator s(kStart);
    s.record_read(at_ms(10.2), 1000);
    s.finish(at_ms(10.9));
    const auto d = document_of(s);
    EXPECT_EQ(d["sampleCount"], 0u);
    EXPECT_EQ(d["samplesMbps"].dump(), "[]");
    EXPECT_EQ(d["sampleWindows"].dump(), "[]");
    for (const char* key : {"p10Mbps", "p50Mbps", "p95Mbps", "peakMbps", "sampleSpreadRatio",
                            "sampleCoefficientOfVariation", "firstHalfAverageMbps", "secondHalfAverageMbps",
                            "tailDegradationRatio"})
        EXPECT_TRUE(d[key].is_null()) << key;
    EXPECT_DOUBLE_EQ(d["averageMbps"].get<double>(), 8000 / 0.0109 / 1e6);
    EXPECT_EQ(d["firstBodyByteElapsedMs"], 10u);
}

TEST(ThroughputAccumulator, GapsAndStalls) {
    struct Case {
        const char* name;
        std::vector<double> reads;  // ms of successful reads
        std::optional<double> failed_at;
        bool timed_out;
        double finish;
        std::uint64_t max_gap;
        bool stall;
    };
    const Case cases[] = {
        {"reads every 700 ms", {0, 700, 1400, 2100, 2800}, std::nullopt, false, 2800, 700, false},
        {"one pause of 999 ms", {0, 700, 1699}, std::nullopt, false, 1699, 999, false},
        {"one pause of 1000 ms", {0, 700, 1700, 2400}, std::nullopt, false, 2400, 1000, true},
        {"a terminal stall", {0, 100}, std::nullopt, false, 1600, 1500, true},
        {"timed out before the first byte", {}, 3000, true, 3000, 0, false},
        {"timed out after the first byte", {0}, 200, true, 200, 200, true},
        {"a read error after the first byte", {0}, 200, false, 200, 200, false},
    };
    for (const auto& c : cases) {
        SampleAccumulator s(kStart);
        for (double t : c.reads) s.record_read(at_ms(t), 100);
        if (c.failed_at) s.record_failed_read(at_ms(*c.failed_at), c.timed_out);
        s.finish(at_ms(c.finish));
        EXPECT_EQ(s.max_read_gap_ms(), c.max_gap) << c.name;
        EXPECT_EQ(s.body_stall_observed(), c.stall) << c.name;
        bool window_stall = false;
        for (const auto& w : s.windows()) window_stall = window_stall || w.body_stall_observed;
        EXPECT_EQ(window_stall, c.stall && !s.windows().empty()) << c.name;
    }
}

TEST(ThroughputAccumulator, AZeroByteBodyHasNoBodyFigures) {
    SampleAccumulator s(kStart);
    s.finish(at_ms(300));
    const auto d = document_of(s);
    EXPECT_EQ(d["averageMbps"], 0.0);
    EXPECT_EQ(d["capacityClass"], "below_2_mbps");
    EXPECT_EQ(d["bodyGrowthObserved"], false);
    for (const char* key : {"firstBodyByteElapsedMs", "startupOverheadMs", "startupOverheadRatio",
                            "sustainedAverageMbps", "bodyTransferElapsedMs", "lastReadOffsetMs"})
        EXPECT_TRUE(d[key].is_null()) << key;
}

TEST(ThroughputAccumulator, RateDistributionOverOneTwoAndSevenWindows) {
    struct Case {
        std::vector<double> rates;
        double p10, p50, p95, peak, spread;
    };
    const Case cases[] = {
        {{5}, 5, 5, 5, 5, 0},
        {{20, 10}, 10, 20, 20, 20, 0.5},
        {{7, 3, 1, 6, 2, 5, 4}, 2, 4, 7, 7, 1.25},
    };
    for (const auto& c : cases) {
        const auto d = distribute_rates(c.rates);
        EXPECT_EQ(d.p10_mbps, c.p10) << c.rates.size();
        EXPECT_EQ(d.p50_mbps, c.p50) << c.rates.size();
        EXPECT_EQ(d.p95_mbps, c.p95) << c.rates.size();
        EXPECT_EQ(d.peak_mbps, c.peak) << c.rates.size();
        EXPECT_EQ(d.sample_spread_ratio, c.spread) << c.rates.size();
    }
    const auto none = distribute_rates({});
    EXPECT_FALSE(none.p10_mbps || none.p50_mbps || none.p95_mbps || none.peak_mbps || none.sample_spread_ratio);
    const auto zeros = distribute_rates({0, 0, 0});
    EXPECT_EQ(zeros.p50_mbps, 0.0);
    EXPECT_FALSE(zeros.sample_spread_ratio);  // p50 not above the epsilon
}

TEST(ThroughputAccumulator, CapacityClassBoundsAreInclusiveBelow) {
    const std::pair<double, const char*> cases[] = {
        {0, "below_2_mbps"},      {1.999, "below_2_mbps"},   {2, "2_to_5_mbps"},
        {4.999, "2_to_5_mbps"},   {5, "5_to_10_mbps"},       {10, "10_to_25_mbps"},
        {24.999, "10_to_25_mbps"}, {25, "at_least_25_mbps"}, {900, "at_least_25_mbps"},
    };
    for (const auto& [mbps, text] : cases) EXPECT_EQ(capacity_class(mbps), text) << mbps;
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput
