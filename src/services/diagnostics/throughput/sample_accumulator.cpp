/*
 * Turns a stream of timed reads into counters and sample windows, then into the derived figures of
 * a transfer. Each read updates two sets of state side by side, one for the whole transfer and one
 * for the open window; a window is handed to record_sample_window when a read finds it at least
 * two seconds old or when the transfer ends. The caller has to call finish before
 * derive_throughput_figures, since the last gap, the last window and the end time are set there.
 * write_throughput_figures then copies counters and figures into JSON.
 */
#include "services/diagnostics/throughput/sample_accumulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pyrrox::diagnostic_throughput {
namespace {

// Compares b with the room left above a, because a + b itself would wrap to a small number; the
// counters stick at the maximum instead.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A span in seconds (whole seconds plus the nanoseconds), 0 when it runs backwards.
double seconds_between(Instant from, Instant to) {
    if (to <= from) return 0;
    const auto span = to - from;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

std::optional<double> finite(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// The entry at (n - 1) * q, rounded half away from zero; `ascending` is not empty.
double quantile_entry(const std::vector<double>& ascending, double q) {
    // With 5 entries, q = 0.95 gives 4 * 0.95 = 3.8 and so index 4, while q = 0.1 gives 0.4 and
    // index 0.
    const auto index = static_cast<std::size_t>(std::round(static_cast<double>(ascending.size() - 1) * q));
    return ascending[std::min(index, ascending.size() - 1)];
}

}  // namespace

// Feeds the same gap to the transfer and to the open window, so it has to run before window_ is
// replaced. A gap of exactly kBodyStallThresholdMs counts as a stall.
void SampleAccumulator::take_gap(Instant from, Instant to) {
    const auto gap = whole_ms_between(from, to);
    max_read_gap_ms_ = std::max(max_read_gap_ms_, gap);
    window_.max_read_gap_ms = std::max(window_.max_read_gap_ms, gap);
    if (gap >= kBodyStallThresholdMs) {
        body_stall_observed_ = true;
        window_.body_stall_observed = true;
    }
}

void SampleAccumulator::record_read(Instant now, std::uint64_t n) {
    // The wait for the first byte since the request start is not a gap.
    if (last_read_) take_gap(*last_read_, now);
    // The first read opens the first window at its own instant, so the wait for headers lowers no
    // window rate.
    if (!window_start_) {
        window_start_ = now;
        first_read_ = now;
    }
    const auto before = total_bytes_;
    total_bytes_ = add_saturating(total_bytes_, n);
    window_.bytes = add_saturating(window_.bytes, n);
    read_count_ = add_saturating(read_count_, 1);
    window_.read_count = add_saturating(window_.read_count, 1);
    if (total_bytes_ > before) {
        body_growth_observed_ = true;
        window_.body_growth_observed = true;
    }
    last_read_offset_ms_ = whole_ms_between(request_start_, now);
    read_in_window_ = true;
    // A window can run longer than two seconds, as it closes here only when a read arrives: with
    // reads at 0, 1.5 and 2.3 s it spans 2.3 s. The closing read belongs to it, and the next
    // window starts at the same instant, leaving no time uncovered.
    if (now > *window_start_ && std::chrono::duration_cast<std::chrono::seconds>(now - *window_start_).count() >= 2) {
        window_.last_read_offset_ms = last_read_offset_ms_;
        record_sample_window(rates_, windows_, request_start_, *window_start_, now, window_);
        window_start_ = now;
        window_ = {};
        read_in_window_ = false;
    }
    last_read_ = now;
}

void SampleAccumulator::record_failed_read(Instant now, bool timed_out) {
    // last_read_ stays unchanged here, so finish later measures the terminal gap from the last
    // successful read.
    if (last_read_) take_gap(*last_read_, now);
    if (timed_out && total_bytes_ > 0) {
        body_stall_observed_ = true;
        window_.body_stall_observed = true;
    }
}

void SampleAccumulator::finish(Instant finish) {
    finish_ = finish;
    if (last_read_) take_gap(*last_read_, finish);
    if (window_start_) {
        // A last window in which nothing was read gets no last-read offset; the older one would
        // point to a read outside it.
        window_.last_read_offset_ms = read_in_window_ ? last_read_offset_ms_ : std::nullopt;
        record_sample_window(rates_, windows_, request_start_, *window_start_, finish, window_);
        window_start_.reset();
    }
}

RateDistribution distribute_rates(const std::vector<double>& rates) {
    RateDistribution d;
    const auto ascending = sorted_rates(rates);
    if (ascending.empty()) return d;
    const double p10 = quantile_entry(ascending, 0.1), p50 = quantile_entry(ascending, 0.5);
    const double p95 = quantile_entry(ascending, 0.95);
    d.p10_mbps = finite(p10);
    d.p50_mbps = finite(p50);
    d.p95_mbps = finite(p95);
    d.peak_mbps = finite(ascending.back());
    // For rates 10, 20, 30, 40 and 50 this is (50 - 10) / 30, about 1.33. A median near zero
    // leaves the ratio absent in place of a huge number.
    if (p50 > kRateEpsilon) d.sample_spread_ratio = finite((p95 - p10) / p50);
    return d;
}

std::string capacity_class(double average_mbps) {
    // Tested from the top down, so the first match wins: 10 falls into 10_to_25_mbps. A NaN fails
    // every comparison and ends in the lowest class.
    if (average_mbps >= 25) return "at_least_25_mbps";
    if (average_mbps >= 10) return "10_to_25_mbps";
    if (average_mbps >= 5) return "5_to_10_mbps";
    if (average_mbps >= 2) return "2_to_5_mbps";
    return "below_2_mbps";
}

ThroughputFigures derive_throughput_figures(const SampleAccumulator& samples) {
    ThroughputFigures f;
    const Instant start = samples.request_start();
    const Instant finish = samples.finished_at().value_or(start);
    const double total8 = static_cast<double>(samples.total_bytes()) * 8;
    const double elapsed_s = seconds_between(start, finish);
    f.elapsed_ms = whole_ms_between(start, finish);
    // 25,000,000 bytes in 10 s are 200,000,000 bits, so 20 Mbps. The epsilon keeps a zero span
    // from dividing by zero.
    f.average_mbps = total8 / std::max(elapsed_s, kRateEpsilon) / 1'000'000;
    if (auto first = samples.first_read_at()) {
        f.first_body_byte_elapsed_ms = whole_ms_between(start, *first);
        f.startup_overhead_ratio = finite(seconds_between(start, *first) / std::max(elapsed_s, kRateEpsilon));
        // If the first byte came after 2 s of those 10, the sustained rate is 200 Mbit over 8 s,
        // or 25 Mbps. A first read on the finish instant leaves no span, so both fields stay
        // absent.
        if (finish > *first) {
            f.sustained_average_mbps =
                finite(total8 / std::max(seconds_between(*first, finish), kRateEpsilon) / 1'000'000);
            f.body_transfer_elapsed_ms = whole_ms_between(*first, finish);
        }
    }
    f.distribution = distribute_rates(samples.rates());
    f.sample_coefficient_of_variation = rate_coefficient_of_variation(samples.rates());
    const auto halves = split_window_halves(samples.windows());
    f.first_half_average_mbps = halves.first_mbps;
    f.second_half_average_mbps = halves.second_mbps;
    // Negative when the second half was slower: 40 then 30 Mbps gives -0.25. A first half of zero
    // leaves it absent.
    if (halves.first_mbps && halves.second_mbps && std::isfinite(*halves.first_mbps) && *halves.first_mbps > 0 &&
        std::isfinite(*halves.second_mbps))
        f.tail_degradation_ratio = finite((*halves.second_mbps - *halves.first_mbps) / *halves.first_mbps);
    f.capacity_class = capacity_class(f.average_mbps);
    return f;
}

void write_throughput_figures(json::Value& d, const SampleAccumulator& s, const ThroughputFigures& f) {
    // The same keys are written for an empty transfer as for a full one. Some values appear under
    // two keys, such as the total bytes and the time to the first body byte.
    d["totalBytes"] = s.total_bytes();
    d["bodyBytes"] = s.total_bytes();
    d["readCount"] = s.read_count();
    d["maxReadGapMs"] = s.max_read_gap_ms();
    d["lastReadOffsetMs"] = json::or_null(s.last_read_offset_ms());
    d["bodyGrowthObserved"] = s.body_growth_observed();
    d["bodyStallObserved"] = s.body_stall_observed();
    d["elapsedMs"] = f.elapsed_ms;
    d["firstBodyByteElapsedMs"] = json::or_null(f.first_body_byte_elapsed_ms);
    d["startupOverheadMs"] = json::or_null(f.first_body_byte_elapsed_ms);
    d["startupOverheadRatio"] = finite_or_null(f.startup_overhead_ratio);
    d["bodyTransferElapsedMs"] = json::or_null(f.body_transfer_elapsed_ms);
    d["averageMbps"] = finite_or_null(f.average_mbps);
    d["sustainedAverageMbps"] = finite_or_null(f.sustained_average_mbps);
    d["capacityClass"] = f.capacity_class;
    d["sampleCount"] = static_cast<std::uint64_t>(s.rates().size());
    d["samplesMbps"] = rates_to_json(s.rates());
    d["sampleWindows"] = window_records_to_json(s.windows());
    d["p10Mbps"] = finite_or_null(f.distribution.p10_mbps);
    d["p50Mbps"] = finite_or_null(f.distribution.p50_mbps);
    d["p95Mbps"] = finite_or_null(f.distribution.p95_mbps);
    d["peakMbps"] = finite_or_null(f.distribution.peak_mbps);
    d["sampleSpreadRatio"] = finite_or_null(f.distribution.sample_spread_ratio);
    d["sampleCoefficientOfVariation"] = finite_or_null(f.sample_coefficient_of_variation);
    d["firstHalfAverageMbps"] = finite_or_null(f.first_half_average_mbps);
    d["secondHalfAverageMbps"] = finite_or_null(f.second_half_average_mbps);
    d["tailDegradationRatio"] = finite_or_null(f.tail_degradation_ratio);
}

}  // namespace pyrrox::diagnostic_throughput
