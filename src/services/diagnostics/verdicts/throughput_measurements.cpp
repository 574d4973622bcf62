/*
 * Reads the probe's JSON into one measurements struct, taking reported figures first in most
 * places and working out missing ones from samples or time windows. The steps fill the same struct
 * in a fixed order: validity and averages, samples and percentiles, half averages, dispersion,
 * timing, and last the rate shape. Later steps read what earlier ones stored, so they cannot be
 * reordered freely. Figures that can be neither read nor derived stay empty instead of becoming
 * zero.
 */
#include "services/diagnostics/verdicts/throughput_measurements.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>

#include "services/diagnostics/model/json_readers.h"
#include "services/diagnostics/verdicts/probe_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_verdicts {
namespace {

// Offsets are milliseconds. An accepted window has its start before its end, which the split into
// halves relies on when it divides by the duration.
struct Window {
    std::uint64_t start, end, bytes;
};

struct Halves {
    std::optional<double> first, second;
};

// The range must not be empty, or the division is 0 by 0; the callers check the sample count
// first.
double mean(const double* begin, const double* end) {
    double sum = 0.0;
    for (const double* x = begin; x != end; ++x) sum += *x;
    return sum / static_cast<double>(end - begin);
}

// The contiguous windows sorted by start; none when any item is no window,
// there is none, or two neighbours leave a gap or overlap.
std::optional<std::vector<Window>> contiguous_windows(const json::Value& probe) {
    const json::Value* listed = member(probe, "sampleWindows");
    if (!listed) return std::nullopt;
    std::vector<Window> windows;
    for (const json::Value& item : diagnostic_model::json_items(*listed)) {
        auto start = count_at(item, "startOffsetMs"), end = count_at(item, "endOffsetMs");
        auto bytes = count_at(item, "bytes");
        // One bad item rejects the whole list, because dropping it would leave a hole in the
        // timeline. Requiring start before end also keeps the unsigned duration from wrapping or
        // being zero.
        if (!start || !end || !bytes || *start >= *end) return std::nullopt;
        windows.push_back({*start, *end, *bytes});
    }
    if (windows.empty()) return std::nullopt;
    // Sorting first lets windows be listed in any order. 0-500, 1000-1500, 500-1000 is accepted;
    // 0-500, 600-1000 fails the neighbour test below.
    std::stable_sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < windows.size(); ++i) {
        if (windows[i - 1].end != windows[i].start) return std::nullopt;
    }
    return windows;
}

// Each window's bytes arrive at a uniform rate within it; the one that holds
// the midpoint is split in proportion.
Halves window_halves(const std::vector<Window>& windows) {
    // Needs a non-empty, contiguous list. Take 1,000,000 bytes in 0-1000 ms and 1,000,000 in
    // 1000-3000 ms: the midpoint is 1500 ms, the first window counts fully, and the second gives
    // 500 of its 2000 ms, or 250,000 bytes. The halves hold 1,250,000 and 750,000 bytes, about
    // 6.67 and 4 Mbps.
    const std::uint64_t first_start = windows.front().start;
    const double half = static_cast<double>(windows.back().end - first_start) * 0.5;
    double first = 0.0, second = 0.0;
    for (const Window& w : windows) {
        const double duration = static_cast<double>(w.end - w.start);
        // The part of the window before the midpoint, clamped to 0 for a window wholly after it
        // and to the full duration for one wholly before it.
        const double before = std::min(duration, std::max(0.0, half - static_cast<double>(w.start - first_start)));
        const double share = before * static_cast<double>(w.bytes) / duration;
        first += share;
        second += static_cast<double>(w.bytes) - share;
    }
    // Bytes times 8 over milliseconds gives kilobits per second; the last division makes it
    // megabits.
    return {first * 8.0 / half / 1000.0, second * 8.0 / half / 1000.0};
}

// Tries three sources in order of trust: halves whose basis the probe states, halves recomputed
// from windows, and plain sample means. The basis stored with the result records which one was
// used.
void read_half_averages(const json::Value& probe, ThroughputMeasurements& m) {
    const json::Value* basis = member(probe, "sampleAggregationBasis");
    if (basis && !basis->is_null()) {
        m.sample_aggregation_basis = *basis;
        m.first_half_average_mbps = rate_valid_at(probe, "firstHalfAverageMbps");
        m.second_half_average_mbps = rate_valid_at(probe, "secondHalfAverageMbps");
        m.tail_degradation_ratio = finite_at(probe, "tailDegradationRatio");
        // Leaves the stated figures untouched: a half or ratio absent here stays absent and is not
        // recomputed.
        return;
    }
    // Usable windows take precedence over half averages the probe reported without a basis.
    if (auto windows = contiguous_windows(probe)) {
        const Halves halves = window_halves(*windows);
        m.first_half_average_mbps = halves.first;
        m.second_half_average_mbps = halves.second;
        m.sample_aggregation_basis = {{"halfAverageMbps", "legacy_recomputed_from_contiguous_time_windows"},
                                      {"crossingWindowAssumption", "uniform_byte_rate_within_each_window"}};
    } else {
        const std::size_t n = m.samples.size();
        const double* data = m.samples.data();
        // The middle sample of an odd count goes to the first half: 5 samples split 3 and 2. The
        // check for two samples keeps the second half from being empty.
        const std::size_t first_count = (n + 1) / 2;
        m.first_half_average_mbps = rate_valid_at(probe, "firstHalfAverageMbps");
        if (!m.first_half_average_mbps && n >= 2) m.first_half_average_mbps = mean(data, data + first_count);
        m.second_half_average_mbps = rate_valid_at(probe, "secondHalfAverageMbps");
        if (!m.second_half_average_mbps && n >= 2) m.second_half_average_mbps = mean(data + first_count, data + n);
        m.sample_aggregation_basis = {{"halfAverageMbps", "legacy_unweighted_approximation"},
                                      {"limitation", "window duration evidence unavailable; not a time-weighted rate"}};
    }
    // Negative means decline: 20 then 15 Mbps gives -0.25. A first half of zero leaves the ratio
    // unset instead of dividing by it.
    if (m.first_half_average_mbps && m.second_half_average_mbps && *m.first_half_average_mbps > 0.0) {
        m.tail_degradation_ratio =
            (*m.second_half_average_mbps - *m.first_half_average_mbps) / *m.first_half_average_mbps;
    }
}

// Keeps two copies: samples in listed order, which the half averages need, and a sorted one for
// the percentiles.
void read_samples(const json::Value& probe, ThroughputMeasurements& m) {
    if (const json::Value* listed = member(probe, "samplesMbps")) {
        for (const json::Value& item : diagnostic_model::json_items(*listed)) {
            auto x = number_value(item);
            if (x && is_rate_valid(*x)) m.samples.push_back(*x);
        }
    }
    m.sorted_samples = m.samples;
    std::sort(m.sorted_samples.begin(), m.sorted_samples.end(),
              [](double a, double b) { return std::strong_order(a, b) < 0; });
    const std::size_t n = m.samples.size();
    // Accepted samples outrank the reported count, which is used only when none was accepted.
    m.sample_count = n > 0 ? n : count_at(probe, "sampleCount").value_or(0);

    auto percentile = [&](std::string_view key, double q) -> std::optional<double> {
        if (auto reported = rate_valid_at(probe, key)) return reported;
        if (n == 0) return std::nullopt;
        return nearest_rank_percentile(m.sorted_samples, q);
    };
    m.p10_mbps = percentile("p10Mbps", 0.1);
    m.p50_mbps = percentile("p50Mbps", 0.5);
    m.p95_mbps = percentile("p95Mbps", 0.95);
}

// Runs after the samples are read, since it falls back on their percentiles. With p10 8, p50 10
// and p95 14 the spread is 0.6.
void read_dispersion(const json::Value& probe, ThroughputMeasurements& m) {
    m.sample_spread_ratio = finite_at(probe, "sampleSpreadRatio");
    if (!m.sample_spread_ratio && m.p10_mbps && m.p50_mbps && m.p95_mbps && *m.p50_mbps > kMachineEpsilon) {
        m.sample_spread_ratio = (*m.p95_mbps - *m.p10_mbps) / *m.p50_mbps;
    }
    m.sample_coefficient_of_variation = finite_at(probe, "sampleCoefficientOfVariation");
    if (!m.sample_coefficient_of_variation && !m.samples.empty()) {
        const double n = static_cast<double>(m.samples.size());
        const double average = mean(m.samples.data(), m.samples.data() + m.samples.size());
        // A mean near zero would inflate the ratio without bound, so it stays empty. Samples 5 and
        // 15 have mean 10 and deviation 5, giving 0.5.
        if (average > kMachineEpsilon) {
            double squares = 0.0;
            for (double x : m.samples) squares += (x - average) * (x - average);
            m.sample_coefficient_of_variation = std::sqrt(squares / n) / average;
        }
    }
}

void read_timing_and_flags(const json::Value& probe, ThroughputMeasurements& m) {
    m.elapsed_ms = count_at(probe, "elapsedMs");
    m.response_headers_elapsed_ms = count_at(probe, "responseHeadersElapsedMs");
    m.first_body_byte_elapsed_ms = count_at(probe, "firstBodyByteElapsedMs");
    m.startup_overhead_ms = count_at(probe, "startupOverheadMs");
    // The first body byte stands in for a missing overhead, and the response headers for a missing
    // first byte.
    if (!m.startup_overhead_ms) m.startup_overhead_ms = m.first_body_byte_elapsed_ms;
    if (!m.startup_overhead_ms) m.startup_overhead_ms = m.response_headers_elapsed_ms;
    m.startup_overhead_ratio = finite_at(probe, "startupOverheadRatio");
    if (!m.startup_overhead_ratio && m.startup_overhead_ms && m.elapsed_ms && *m.elapsed_ms != 0) {
        m.startup_overhead_ratio = static_cast<double>(*m.startup_overhead_ms) / static_cast<double>(*m.elapsed_ms);
    }

    m.completion_reason = text_at(probe, "completionReason");
    // An explicit flag wins, even when false; otherwise the completion reason decides, and an
    // absent reason compares as false.
    m.completed_max_bytes = flag_at(probe, "completedMaxBytes").value_or(m.completion_reason == "max_bytes");
    m.timeout_budget_reached = flag_at(probe, "timeoutBudgetReached").value_or(m.completion_reason == "timeout_budget");
    const auto read_error = text_at(probe, "readError");
    // A blank or whitespace-only text counts as no error.
    m.read_error_present = read_error && !text::trim(*read_error).empty();
    m.body_stall_observed = flag_at(probe, "bodyStallObserved").value_or(false);
    m.body_growth_observed = flag_at(probe, "bodyGrowthObserved");
    m.content_length = count_at(probe, "contentLength");
    m.read_count = count_at(probe, "readCount");
    m.max_read_gap_ms = count_at(probe, "maxReadGapMs");
    m.last_read_offset_ms = count_at(probe, "lastReadOffsetMs");
    m.body_stall_threshold_ms = count_at(probe, "bodyStallThresholdMs");
    m.transfer_encoding = text_at(probe, "transferEncoding");
    m.content_type = text_at(probe, "contentType");
}

void derive_rate_shape(ThroughputMeasurements& m) {
    const std::size_t n = m.samples.size();
    // Two routes lead to a degraded rate: a drop of a quarter or more with two samples, or a
    // milder decline with wide variation and three. Halves of 20 and 16 give -0.2, which misses
    // the first, but with four samples and a variation of 0.4 it meets the second.
    m.tail_drop = m.tail_degradation_ratio && *m.tail_degradation_ratio <= -0.25;
    const bool dispersed_decline = n >= 3 && m.sample_coefficient_of_variation &&
                                   *m.sample_coefficient_of_variation >= 0.35 && m.first_half_average_mbps &&
                                   m.second_half_average_mbps &&
                                   *m.second_half_average_mbps <= 0.85 * *m.first_half_average_mbps;
    m.rate_degraded = m.probe_valid_for_comparison && ((m.tail_drop && n >= 2) || dispersed_decline);
    // The sustained average is preferred over the plain one. With neither usable, the low-rate
    // flag keeps its initial value.
    if (m.sustained_average_mbps_usable || m.average_mbps_usable) {
        const double rate = m.sustained_average_mbps_usable ? m.sustained_average_mbps : m.average_mbps;
        m.low_rate = rate < kLowRateMbps;
    }
}

}  // namespace

double nearest_rank_percentile(const std::vector<double>& sorted, double q) {
    const double index = std::round(static_cast<double>(sorted.size() - 1) * q);
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(index))];
}

ThroughputMeasurements read_throughput_measurements(const json::Value& probe,
                                                    const json::Value& node_selection_invariant) {
    ThroughputMeasurements m;
    m.probe_status = text_at(probe, "status").value_or("missing");
    m.measurement_usable = flag_at(probe, "measurementUsable").value_or(m.probe_status == "ok");
    // Kept as an optional so that a missing identity flag, which counts as unstable, can still be
    // told from a reported false.
    const auto stable = flag_at(probe, "nodeIdentityStable");
    m.node_identity_stable = stable.value_or(false);
    m.node_identity_evidence_present = stable.has_value();
    m.probe_valid_for_comparison = m.probe_status == "ok" && m.measurement_usable && m.node_identity_stable;
    m.selected_node_id = text_at(probe, "selectedNodeId");
    if (!m.selected_node_id) m.selected_node_id = text_at(node_selection_invariant, "selectedNodeIdBefore");

    if (auto average = number_at(probe, "averageMbps")) m.average_mbps = *average;
    if (auto sustained = number_at(probe, "sustainedAverageMbps")) m.sustained_average_mbps = *sustained;
    m.average_mbps_usable = is_positive_valid(m.average_mbps);
    m.sustained_average_mbps_usable = is_positive_valid(m.sustained_average_mbps);

    // Samples must come first, and the rate shape last because it reads the halves, the variation,
    // the averages and the validity.
    read_samples(probe, m);
    read_half_averages(probe, m);
    read_dispersion(probe, m);
    read_timing_and_flags(probe, m);
    derive_rate_shape(m);
    return m;
}

}  // namespace pyrrox::diagnostic_verdicts
