/*
 * Checks how throughput windows become records, JSON and summary figures, with inputs small enough
 * to work the expected rates out by hand. Closing a window fills two parallel lists, one of rates
 * and one of records; the later tests build such lists directly and feed them to the JSON, halves,
 * variation and sorting functions. Offsets are whole milliseconds counted from the request, and
 * rates are megabits per second with 1 Mbit = 1,000,000 bits.
 */
#include "services/diagnostics/throughput/window_records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace pyrrox::diagnostic_throughput {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

const Instant kRequest = Instant{} + std::chrono::hours{1};

// Builds a record from offsets and bytes alone; the rate and read fields keep their defaults. The
// subtraction is unsigned, so `end` must not be below `start`.
WindowRecord window(std::uint64_t start, std::uint64_t end, std::uint64_t bytes) {
    WindowRecord w;
    w.start_offset_ms = start;
    w.end_offset_ms = end;
    w.duration_ms = end - start;
    w.bytes = bytes;
    return w;
}

TEST(ThroughputWindows, ClosingAWindowRecordsItsRateOrDropsIt) {
    struct Case {
        const char* name;
        Instant from, to;
        std::uint64_t bytes;
        bool recorded;
        std::uint64_t start_ms, duration_ms;
        double mbps;
    };
    // 2,500,000 bytes are 20 Mbit, which over 2 s gives 10. Offsets of 10.2 ms and 10.9 ms both
    // truncate to 10, so that window has no duration to divide by and is dropped. A start 3 ms
    // before the request clamps to 0, which leaves 8 ms rather than 11: 8,000 bits over 8 ms is 1.
    const Case cases[] = {
        {"2.5 MB over 2 s", kRequest + milliseconds(1000), kRequest + milliseconds(3000), 2'500'000, true, 1000, 2000, 10},
        {"no bytes", kRequest, kRequest + milliseconds(500), 0, true, 0, 500, 0},
        {"same whole ms", kRequest + microseconds(10'200), kRequest + microseconds(10'900), 900, false, 0, 0, 0},
        {"opened before the request", kRequest - milliseconds(3), kRequest + milliseconds(8), 1000, true, 0, 8, 1},
    };
    for (const auto& c : cases) {
        std::vector<double> rates;
        std::vector<WindowRecord> windows;
        WindowAccumulator acc;
        acc.bytes = c.bytes;
        acc.read_count = 3;
        acc.max_read_gap_ms = 40;
        acc.last_read_offset_ms = 77;
        acc.body_growth_observed = true;
        record_sample_window(rates, windows, kRequest, c.from, c.to, acc);
        ASSERT_EQ(windows.size(), c.recorded ? 1u : 0u) << c.name;
        // A rate and its record are added together or not at all, so one index serves both lists.
        ASSERT_EQ(rates.size(), windows.size()) << c.name;
        if (!c.recorded) continue;
        EXPECT_EQ(windows[0].start_offset_ms, c.start_ms) << c.name;
        EXPECT_EQ(windows[0].duration_ms, c.duration_ms) << c.name;
        EXPECT_DOUBLE_EQ(rates[0], c.mbps) << c.name;
        EXPECT_EQ(windows[0].mbps, rates[0]) << c.name;
        EXPECT_EQ(windows[0].read_count, 3u);
        EXPECT_EQ(windows[0].last_read_offset_ms, 77u);
    }
}

TEST(ThroughputWindows, JsonFormsNumberTheRecordsAndNullWhatIsMissing) {
    std::vector<WindowRecord> windows = {window(0, 2000, 2'500'000), window(2000, 4000, 0), window(4000, 4500, 1)};
    windows[0].mbps = 10;
    windows[0].read_count = 4;
    windows[0].max_read_gap_ms = 12;
    windows[0].last_read_offset_ms = 1990;
    windows[0].body_growth_observed = true;
    // JSON has no infinity or NaN, so a rate that is not finite has to come out as null.
    windows[2].mbps = std::numeric_limits<double>::infinity();
    const auto json = window_records_to_json(windows);
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0], json::Value::parse(R"({"index":0,"startOffsetMs":0,"endOffsetMs":2000,"durationMs":2000,
        "bytes":2500000,"mbps":10.0,"readCount":4,"maxReadGapMs":12,"lastReadOffsetMs":1990,
        "bodyGrowthObserved":true,"bodyStallObserved":false})"));
    EXPECT_EQ(json[1]["index"], 1);
    EXPECT_TRUE(json[1]["lastReadOffsetMs"].is_null());
    EXPECT_EQ(json[2]["index"], 2);
    EXPECT_TRUE(json[2]["mbps"].is_null());

    EXPECT_EQ(rates_to_json({1.5, std::nan(""), -std::numeric_limits<double>::infinity(), 0}).dump(),
              "[1.5,null,null,0.0]");
    EXPECT_EQ(rates_to_json({}).dump(), "[]");
}

TEST(ThroughputWindows, HalvesSplitTheSpanAtItsTimeMidpoint) {
    struct Case {
        const char* name;
        std::vector<WindowRecord> windows;
        std::optional<double> first, second;
    };
    // The span runs from the first start to the last end, and bytes spread evenly over their
    // window. For "offset span" the midpoint of 1000..5000 is 3000: the first half gets 250,000
    // bytes plus a third of 1,500,000, so 750,000 bytes in 2 s, or 3; the other 1,000,000 bytes
    // give 4. A gap still counts as time.
    const Case cases[] = {
        {"one long window", {window(0, 4000, 8'000'000)}, 16, 16},
        {"two windows", {window(0, 2000, 1'000'000), window(2000, 4000, 3'000'000)}, 4, 12},
        {"a gap between", {window(0, 1000, 500'000), window(3000, 4000, 500'000)}, 2, 2},
        {"offset span", {window(1000, 2000, 250'000), window(2000, 5000, 1'500'000)}, 3, 4},
        {"no windows", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto halves = split_window_halves(c.windows);
        ASSERT_EQ(halves.first_mbps.has_value(), c.first.has_value()) << c.name;
        ASSERT_EQ(halves.second_mbps.has_value(), c.second.has_value()) << c.name;
        if (!c.first) continue;
        EXPECT_DOUBLE_EQ(*halves.first_mbps, *c.first) << c.name;
        EXPECT_DOUBLE_EQ(*halves.second_mbps, *c.second) << c.name;
    }
}

TEST(ThroughputWindows, CoefficientOfVariationIsPopulationSpreadOverMean) {
    EXPECT_EQ(rate_coefficient_of_variation({10, 10}), 0.0);
    // The mean is 10 and both values lie 5 away, so 5 / 10 = 0.5; dividing by n - 1 would give
    // about 0.71.
    EXPECT_DOUBLE_EQ(*rate_coefficient_of_variation({5, 15}), 0.5);
    EXPECT_DOUBLE_EQ(*rate_coefficient_of_variation({2, 4, 6}), std::sqrt(8.0 / 3) / 4);
    // A mean of zero cannot be a divisor, so there is no value, unlike the 0.0 of equal non-zero
    // rates.
    EXPECT_FALSE(rate_coefficient_of_variation({0, 0}));
    EXPECT_FALSE(rate_coefficient_of_variation({}));
}

TEST(ThroughputWindows, SortedRatesFollowTheTotalOrderAndLeaveTheListAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> rates = {3, nan, 0.0, -0.0, 1, -inf};
    const auto sorted = sorted_rates(rates);
    ASSERT_EQ(sorted.size(), 6u);
    EXPECT_EQ(sorted[0], -inf);
    // -0.0 == 0.0 holds, so only the sign bit shows which zero came first. Plain `<` could order
    // neither the zeros nor the NaN.
    EXPECT_TRUE(sorted[1] == 0 && std::signbit(sorted[1]));
    EXPECT_TRUE(sorted[2] == 0 && !std::signbit(sorted[2]));
    EXPECT_EQ(sorted[3], 1);
    EXPECT_EQ(sorted[4], 3);
    EXPECT_TRUE(std::isnan(sorted[5]));
    EXPECT_EQ(rates[0], 3);  // closing order kept
}

}  // namespace
}  // namespace pyrrox::diagnostic_throughput
