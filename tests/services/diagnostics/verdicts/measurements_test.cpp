// The probe measurements: validity, samples and percentiles, the three half
// average modes, dispersion, startup timing, stop flags and rate shape.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "foundation/json/writer.h"
#include "services/diagnostics/verdicts/throughput_measurements.h"
#include "verdict_fixtures.h"

namespace pyrrox::diagnostic_verdicts {
namespace measurements_test {

using fixtures::parsed;
using Opt = std::optional<double>;

// The second argument is the other source of the selected node id, used when the probe has none
// that is usable. Both default to JSON text, so a test can hand in malformed shapes as easily as
// good ones.
ThroughputMeasurements measured(std::string_view probe, std::string_view invariant = "null") {
    return read_throughput_measurements(parsed(probe), parsed(invariant));
}

// A computed basis is an object that names its mode, while a reported one can be any JSON value.
// The latter is returned as compact JSON, so a mismatch prints what was really there.
std::string basis_mode(const ThroughputMeasurements& m) {
    return m.sample_aggregation_basis.is_object() && m.sample_aggregation_basis.contains("halfAverageMbps")
               ? m.sample_aggregation_basis["halfAverageMbps"].get<std::string>()
               : json::to_compact(m.sample_aggregation_basis);
}

// Usable and valid are separate: a probe can have a usable measurement and still be unfit for
// comparison.
TEST(ThroughputMeasurements, StatusValidityAndNodeId) {
    struct Case {
        const char* probe;
        const char* invariant;
        bool usable, valid;
        std::optional<std::string> node;
    };
    // An explicit measurementUsable wins over the status in both directions, but validity still
    // asks for status ok and a stable node identity given as a real boolean. A "partial" probe
    // marked usable is therefore not valid. A numeric node id is refused and n2 from the invariant
    // takes its place.
    const Case cases[] = {
        {"null", R"({"selectedNodeIdBefore":"n0"})", false, false, "n0"},
        {R"({"status":"ok","nodeIdentityStable":true,"selectedNodeId":"n1"})", "null", true, true, "n1"},
        {R"({"status":"ok"})", "null", true, false, std::nullopt},
        {R"({"status":"ok","measurementUsable":false,"nodeIdentityStable":true})", "null", false, false, std::nullopt},
        {R"({"status":"partial","measurementUsable":true,"nodeIdentityStable":true})", "null", true, false,
         std::nullopt},
        {R"({"status":"ok","nodeIdentityStable":"true","selectedNodeId":5})", R"({"selectedNodeIdBefore":"n2"})",
         true, false, "n2"},
    };
    for (const auto& c : cases) {
        const auto m = measured(c.probe, c.invariant);
        EXPECT_EQ(m.measurement_usable, c.usable) << c.probe;
        EXPECT_EQ(m.probe_valid_for_comparison, c.valid) << c.probe;
        EXPECT_EQ(m.selected_node_id, c.node) << c.probe;
    }
    // A probe that is not an object is treated like one that is absent, with empty results instead
    // of an exception.
    const auto missing = measured("[1]");
    EXPECT_EQ(missing.probe_status, "missing");
    EXPECT_EQ(missing.sample_count, 0u);
    EXPECT_EQ(missing.p50_mbps, std::nullopt);
    EXPECT_EQ(basis_mode(missing), "legacy_unweighted_approximation");
}

// Covers probes without time windows, where the halves come from splitting the sample list by
// position.
TEST(ThroughputMeasurements, SamplesPercentilesAndHalvesBySampleMode) {
    struct Case {
        const char* probe;
        std::vector<double> samples;
        Opt p10, p50, p95, first, second, tail;
    };
    // Percentiles pick an existing sample: for 1, 2, 3, 4 the p50 is 3, the upper middle one.
    // Halves use arrival order, so 4, 1, 3, 2 gives 2.5 and 2.5. With an odd count the middle
    // sample joins the first half: 2, 4, 9 gives 3 and 9, and a tail ratio of (9 - 3) / 3 = 2.
    // Strings, negatives and nulls are dropped first.
    const Case cases[] = {
        {R"({"samplesMbps":[5,"7",-1,7,null]})", {5, 7}, 5, 7, 7, 5, 7, 0.4},
        {R"({"samplesMbps":[4,1,3,2]})", {4, 1, 3, 2}, 1, 3, 4, 2.5, 2.5, 0.0},
        {R"({"samplesMbps":[1,2,3,4]})", {1, 2, 3, 4}, 1, 3, 4, 1.5, 3.5, 4.0 / 3.0},
        {R"({"samplesMbps":[2,4,9]})", {2, 4, 9}, 2, 4, 9, 3, 9, 2.0},
        {R"({"samplesMbps":[6]})", {6}, 6, 6, 6, {}, {}, {}},
        // Each percentile and each half falls back on its own.
        {R"({"samplesMbps":[1,2,3,4],"p50Mbps":10,"p95Mbps":-1,"secondHalfAverageMbps":8})", {1, 2, 3, 4}, 1, 10, 4,
         1.5, 8, 13.0 / 3.0},
        // A first half of 0 gives no ratio.
        {R"({"samplesMbps":[0,0,5]})", {0, 0, 5}, 0, 0, 5, 0, 5, {}},
    };
    for (const auto& c : cases) {
        const auto m = measured(c.probe);
        EXPECT_EQ(m.samples, c.samples) << c.probe;
        EXPECT_EQ(m.sample_count, c.samples.size()) << c.probe;
        EXPECT_EQ(m.p10_mbps, c.p10) << c.probe;
        EXPECT_EQ(m.p50_mbps, c.p50) << c.probe;
        EXPECT_EQ(m.p95_mbps, c.p95) << c.probe;
        EXPECT_EQ(m.first_half_average_mbps, c.first) << c.probe;
        EXPECT_EQ(m.second_half_average_mbps, c.second) << c.probe;
        // Presence is asserted before the values are read, because dereferencing an empty optional
        // is undefined behaviour.
        ASSERT_EQ(m.tail_degradation_ratio.has_value(), c.tail.has_value()) << c.probe;
        if (c.tail) {
            EXPECT_DOUBLE_EQ(*m.tail_degradation_ratio, *c.tail) << c.probe;
        }
        EXPECT_EQ(basis_mode(m), "legacy_unweighted_approximation") << c.probe;
    }
    // Negative zero sorts before zero; a reported count counts only without samples.
    const auto signed_zero = measured(R"({"samplesMbps":[0.0,-0.0],"sampleCount":9})");
    ASSERT_EQ(signed_zero.sorted_samples.size(), 2u);
    // An equality check could not tell the two zeros apart, since -0.0 == 0.0, so the sign bit is
    // read directly.
    EXPECT_TRUE(std::signbit(signed_zero.sorted_samples[0]));
    EXPECT_EQ(signed_zero.sample_count, 2u);
    // A reported count must be a JSON integer. Both 9.0 and the string "9" leave the count at 0.
    for (const char* reported : {R"({"sampleCount":9})", R"({"sampleCount":9.0})", R"({"sampleCount":"9"})"}) {
        EXPECT_EQ(measured(reported).sample_count, std::string_view(reported) == R"({"sampleCount":9})" ? 9u : 0u)
            << reported;
    }
}

// When windows form one unbroken stretch of time, the halves are split at its midpoint and
// weighted by bytes. One bad window discards the whole set and the samples are used instead.
TEST(ThroughputMeasurements, WindowModeSplitsTheStraddlingWindowAndAbandonsMalformedWindows) {
    struct Case {
        const char* windows;
        Opt first, second;  // none: sample mode over [10, 20]
    };
    // The rate is bytes * 8 / ms / 1000, so 1000000 bytes in 1000 ms is 8. Windows may arrive out
    // of order, and a single object works like a list of one: 100000 bytes over 400 ms puts 50000
    // in each 200 ms half, a rate of 2. A gap, an overlap, a zero length, fractional or negative
    // bytes, a non-object entry or an empty list each cause the fallback.
    const Case cases[] = {
        {R"([{"startOffsetMs":0,"endOffsetMs":1000,"bytes":1000000},{"startOffsetMs":1000,"endOffsetMs":2000,"bytes":3000000}])",
         8, 24},
        {R"([{"startOffsetMs":1000,"endOffsetMs":2000,"bytes":3000000},{"startOffsetMs":0,"endOffsetMs":1000,"bytes":1000000}])",
         8, 24},
        {R"({"startOffsetMs":0,"endOffsetMs":400,"bytes":100000})", 2, 2},
        // The middle window straddles the midpoint (1500 of 0..3000) and is split 1:1.
        {R"([{"startOffsetMs":0,"endOffsetMs":1000,"bytes":1000},{"startOffsetMs":1000,"endOffsetMs":2000,"bytes":2000},{"startOffsetMs":2000,"endOffsetMs":3000,"bytes":4000}])",
         2000 * 8 / 1500.0 / 1000, 5000 * 8 / 1500.0 / 1000},
        {R"([{"startOffsetMs":0,"endOffsetMs":1000,"bytes":1},{"startOffsetMs":1500,"endOffsetMs":2500,"bytes":1}])",
         {}, {}},
        {R"([{"startOffsetMs":0,"endOffsetMs":1000,"bytes":1},{"startOffsetMs":900,"endOffsetMs":2000,"bytes":1}])",
         {}, {}},
        {R"([{"startOffsetMs":5,"endOffsetMs":5,"bytes":1}])", {}, {}},
        {R"([{"startOffsetMs":0,"endOffsetMs":5,"bytes":12.5}])", {}, {}},
        {R"([{"startOffsetMs":0,"endOffsetMs":5,"bytes":-1}])", {}, {}},
        {R"([{"startOffsetMs":0,"endOffsetMs":5,"bytes":1},"x"])", {}, {}},
        {"[]", {}, {}},
    };
    for (const auto& c : cases) {
        // The samples are there to make the fallback visible: their halves are 10 and 20, which
        // none of the window rows produces.
        const std::string probe = std::string(R"({"samplesMbps":[10,20],"sampleWindows":)") + c.windows + "}";
        const auto m = measured(probe);
        if (c.first) {
            EXPECT_EQ(basis_mode(m), "legacy_recomputed_from_contiguous_time_windows") << c.windows;
            EXPECT_EQ(m.sample_aggregation_basis["crossingWindowAssumption"], "uniform_byte_rate_within_each_window");
            ASSERT_TRUE(m.first_half_average_mbps && m.second_half_average_mbps) << c.windows;
            EXPECT_DOUBLE_EQ(*m.first_half_average_mbps, *c.first) << c.windows;
            EXPECT_DOUBLE_EQ(*m.second_half_average_mbps, *c.second) << c.windows;
        } else {
            EXPECT_EQ(basis_mode(m), "legacy_unweighted_approximation") << c.windows;
            EXPECT_EQ(m.first_half_average_mbps, 10.0) << c.windows;
            EXPECT_EQ(m.second_half_average_mbps, 20.0) << c.windows;
        }
    }
}

// A basis given by the probe means its own figures are trusted as a set, so missing halves are not
// filled in from samples or windows that may follow another method.
TEST(ThroughputMeasurements, AReportedBasisKeepsOnlyReportedHalves) {
    const auto reported = measured(
        R"({"samplesMbps":[1,2,3,4],"sampleAggregationBasis":"probe","firstHalfAverageMbps":6,"tailDegradationRatio":-0.5,
            "sampleWindows":{"startOffsetMs":0,"endOffsetMs":400,"bytes":100000}})");
    EXPECT_EQ(reported.sample_aggregation_basis, "probe");
    EXPECT_EQ(reported.first_half_average_mbps, 6.0);
    // Four samples and a valid window are at hand, yet the half stays empty because the probe did
    // not report it.
    EXPECT_EQ(reported.second_half_average_mbps, std::nullopt);
    EXPECT_EQ(reported.tail_degradation_ratio, -0.5);
    // Percentiles are not bound by the reported basis and still come from the samples.
    EXPECT_EQ(reported.p50_mbps, 3.0);
    const auto null_basis = measured(R"({"samplesMbps":[1,2],"sampleAggregationBasis":null,"tailDegradationRatio":-0.5})");
    EXPECT_EQ(basis_mode(null_basis), "legacy_unweighted_approximation");
    // A null basis counts as none, so the reported -0.5 is ignored and the ratio is worked out
    // from the samples as (2 - 1) / 1.
    EXPECT_EQ(null_basis.tail_degradation_ratio, 1.0);
}

TEST(ThroughputMeasurements, DispersionStartupAndStopFlags) {
    const auto spread = measured(R"({"samplesMbps":[2,4,6,8]})");
    // The spread is (p95 - p10) / p50, with the upper middle sample 6 as p50.
    EXPECT_DOUBLE_EQ(*spread.sample_spread_ratio, (8.0 - 2.0) / 6.0);
    // The mean is 5 and the squared deviations 9, 1, 1, 9 are divided by 4, not by 3, which gives
    // a variance of 5.
    EXPECT_DOUBLE_EQ(*spread.sample_coefficient_of_variation, std::sqrt(5.0) / 5.0);
    const auto zeros = measured(R"({"samplesMbps":[0,0]})");
    // Both figures divide by a rate that is 0 here, so they are left out instead of becoming
    // infinite or NaN.
    EXPECT_EQ(zeros.sample_spread_ratio, std::nullopt);
    EXPECT_EQ(zeros.sample_coefficient_of_variation, std::nullopt);
    EXPECT_EQ(measured(R"({"samplesMbps":[3]})").sample_coefficient_of_variation, 0.0);
    EXPECT_EQ(measured(R"({"samplesMbps":[3],"sampleCoefficientOfVariation":0.5,"sampleSpreadRatio":2})")
                  .sample_coefficient_of_variation,
              0.5);

    struct Timing {
        const char* probe;
        std::optional<std::uint64_t> overhead;
        Opt ratio;
    };
    // The overhead comes from the reported value, then the first body byte, then the response
    // headers. The ratio divides it by the elapsed time, as in 1500 / 6000 = 0.25, and is absent
    // when that time is 0. A negative overhead is refused, but a ratio reported beside it is kept.
    const Timing timings[] = {
        {R"({"firstBodyByteElapsedMs":1500,"responseHeadersElapsedMs":900,"elapsedMs":6000})", 1500, 0.25},
        {R"({"responseHeadersElapsedMs":900,"elapsedMs":9000})", 900, 0.1},
        {R"({"startupOverheadMs":300,"firstBodyByteElapsedMs":1500,"elapsedMs":0})", 300, {}},
        {R"({"startupOverheadMs":-3,"startupOverheadRatio":0.7})", {}, 0.7},
    };
    for (const auto& t : timings) {
        const auto m = measured(t.probe);
        EXPECT_EQ(m.startup_overhead_ms, t.overhead) << t.probe;
        EXPECT_EQ(m.startup_overhead_ratio, t.ratio) << t.probe;
    }

    struct Stop {
        const char* probe;
        bool max_bytes, budget, read_error;
    };
    // An explicit flag wins over the completion reason, and the reason is matched with its exact
    // case. A read error made only of white space, including U+00A0 and U+3000, counts as none.
    const Stop stops[] = {
        {R"({"completionReason":"timeout_budget"})", false, true, false},
        {R"({"completionReason":"max_bytes"})", true, false, false},
        {R"({"completionReason":"max_bytes","completedMaxBytes":false})", false, false, false},
        {R"({"completionReason":"Timeout_budget","readError":" \u00a0\u3000\t"})", false, false, false},
        {R"({"timeoutBudgetReached":true,"readError":" reset "})", false, true, true},
        // U+200B is no white space.
        {R"({"readError":"\u200b"})", false, false, true},
    };
    for (const auto& s : stops) {
        const auto m = measured(s.probe);
        EXPECT_EQ(m.completed_max_bytes, s.max_bytes) << s.probe;
        EXPECT_EQ(m.timeout_budget_reached, s.budget) << s.probe;
        EXPECT_EQ(m.read_error_present, s.read_error) << s.probe;
    }
}

// Places values exactly on and just beyond each limit, so changing an inclusive comparison to a
// strict one fails a row.
TEST(ThroughputMeasurements, RateShapeFlagsAtTheirThresholds) {
    struct Case {
        const char* rest;  // after a valid probe's status keys
        bool tail_drop, degraded, low;
    };
    // From 8 to 6 is exactly -0.25 and counts as a drop, while 6.01 does not. The half and
    // variation rule needs more than the two samples of the sixth row. That row also has no tail
    // drop, because under a reported basis the ratio is not derived from the halves. The low-rate
    // limit is 10, exclusive, and a sustained rate of 10 outranks an average of 1.
    const Case cases[] = {
        {R"("samplesMbps":[8,6],"averageMbps":20)", true, true, false},  // ratio exactly -0.25
        {R"("samplesMbps":[8,6.01],"averageMbps":20)", false, false, false},
        {R"("samplesMbps":[8],"sampleAggregationBasis":"r","tailDegradationRatio":-0.9,"averageMbps":20)", true, false,
         false},  // a tail drop needs two samples
        // Second half exactly 0.85 of the first and a coefficient of variation of exactly 0.35.
        {R"("samplesMbps":[1,2,3],"sampleAggregationBasis":"r","firstHalfAverageMbps":20,"secondHalfAverageMbps":17,"sampleCoefficientOfVariation":0.35,"averageMbps":20)",
         false, true, false},
        {R"("samplesMbps":[1,2,3],"sampleAggregationBasis":"r","firstHalfAverageMbps":20,"secondHalfAverageMbps":17.01,"sampleCoefficientOfVariation":0.35,"averageMbps":20)",
         false, false, false},
        {R"("samplesMbps":[1,2],"sampleAggregationBasis":"r","firstHalfAverageMbps":20,"secondHalfAverageMbps":1,"sampleCoefficientOfVariation":0.9,"averageMbps":20)",
         false, false, false},
        {R"("sustainedAverageMbps":9.99,"averageMbps":50)", false, false, true},
        {R"("sustainedAverageMbps":0,"averageMbps":9)", false, false, true},
        {R"("sustainedAverageMbps":10.0,"averageMbps":1)", false, false, false},
        {R"("sustainedAverageMbps":-1,"averageMbps":0)", false, false, false},
    };
    for (const auto& c : cases) {
        // The prefix makes the probe valid and ends in a comma, so each row must supply at least
        // one key.
        const std::string probe = std::string(R"({"status":"ok","nodeIdentityStable":true,)") + c.rest + "}";
        const auto m = measured(probe);
        EXPECT_EQ(m.tail_drop, c.tail_drop) << probe;
        EXPECT_EQ(m.rate_degraded, c.degraded) << probe;
        EXPECT_EQ(m.low_rate, c.low) << probe;
    }
    // An invalid probe never degrades.
    EXPECT_FALSE(measured(R"({"status":"ok","samplesMbps":[8,2]})").rate_degraded);
    // The drop itself is still recorded, at (2 - 8) / 8 = -0.75. Validity only decides whether it
    // may count as a degraded rate.
    EXPECT_TRUE(measured(R"({"status":"ok","samplesMbps":[8,2]})").tail_drop);
}

}  // namespace measurements_test
}  // namespace pyrrox::diagnostic_verdicts
