#include "services/diagnostics/throughput/window_records.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace pyrrox::diagnostic_throughput {
namespace {

// The IEEE total order as a signed integer order: a negative double's bits
// other than the sign are flipped, so -NaN < -inf < ... < -0 < +0 < ... < NaN.
std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

std::uint64_t whole_ms_between(Instant from, Instant at) {
    if (at <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at - from).count());
}

void record_sample_window(std::vector<double>& rates, std::vector<WindowRecord>& windows, Instant request_start,
                          Instant window_start, Instant window_end, const WindowAccumulator& window) {
    const auto start = whole_ms_between(request_start, window_start);
    const auto end = whole_ms_between(request_start, window_end);
    if (end <= start) return;
    WindowRecord record;
    record.last_read_offset_ms = window.last_read_offset_ms;
    record.start_offset_ms = start;
    record.end_offset_ms = end;
    record.duration_ms = end - start;
    record.bytes = window.bytes;
    record.mbps = static_cast<double>(window.bytes) * 8.0 / static_cast<double>(record.duration_ms) / 1000.0;
    record.read_count = window.read_count;
    record.max_read_gap_ms = window.max_read_gap_ms;
    record.body_growth_observed = window.body_growth_observed;
    record.body_stall_observed = window.body_stall_observed;
    rates.push_back(record.mbps);
    windows.push_back(record);
}

std::vector<double> sorted_rates(const std::vector<double>& rates) {
    std::vector<double> sorted = rates;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    return sorted;
}

WindowHalves split_window_halves(const std::vector<WindowRecord>& windows) {
    std::optional<std::uint64_t> first_start, last_end;
    for (const auto& w : windows) {
        if (w.duration_ms == 0 || w.end_offset_ms <= w.start_offset_ms) continue;
        first_start = std::min(first_start.value_or(w.start_offset_ms), w.start_offset_ms);
        last_end = std::max(last_end.value_or(w.end_offset_ms), w.end_offset_ms);
    }
    if (!first_start) return {};
    const double half = static_cast<double>(*last_end - *first_start) * 0.5;
    if (!(half > 0)) return {};
    double first_bytes = 0, second_bytes = 0;
    for (const auto& w : windows) {
        if (w.duration_ms == 0 || w.end_offset_ms <= w.start_offset_ms) continue;
        const double offset = static_cast<double>(w.start_offset_ms - *first_start);
        const double duration = static_cast<double>(w.duration_ms);
        const double bytes = static_cast<double>(w.bytes);
        const double share = std::min(duration, std::max(0.0, half - offset));
        const double before = share * bytes / duration;
        first_bytes += before;
        second_bytes += bytes - before;
    }
    return {first_bytes * 8 / half / 1000, second_bytes * 8 / half / 1000};
}

std::optional<double> rate_coefficient_of_variation(const std::vector<double>& rates) {
    if (rates.empty()) return std::nullopt;
    double sum = 0;
    for (double r : rates) sum += r;
    const double n = static_cast<double>(rates.size());
    const double mean = sum / n;
    if (!(mean > kRateEpsilon)) return std::nullopt;
    double squares = 0;
    for (double r : rates) squares += (r - mean) * (r - mean);
    return std::sqrt(squares / n) / mean;
}

std::vector<json::Value> window_records_to_json(const std::vector<WindowRecord>& windows) {
    std::vector<json::Value> out;
    out.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& w = windows[i];
        out.push_back(json::Value{{"index", static_cast<std::uint64_t>(i)},
                                  {"startOffsetMs", w.start_offset_ms},
                                  {"endOffsetMs", w.end_offset_ms},
                                  {"durationMs", w.duration_ms},
                                  {"bytes", w.bytes},
                                  {"mbps", finite_or_null(w.mbps)},
                                  {"readCount", w.read_count},
                                  {"maxReadGapMs", w.max_read_gap_ms},
                                  {"lastReadOffsetMs", json::or_null(w.last_read_offset_ms)},
                                  {"bodyGrowthObserved", w.body_growth_observed},
                                  {"bodyStallObserved", w.body_stall_observed}});
    }
    return out;
}

json::Value rates_to_json(const std::vector<double>& rates) {
    json::Value out = json::Value::array();
    for (double r : rates) out.push_back(finite_or_null(r));
    return out;
}

json::Value finite_or_null(double value) { return std::isfinite(value) ? json::Value(value) : json::Value(nullptr); }

json::Value finite_or_null(const std::optional<double>& value) {
    return value ? finite_or_null(*value) : json::Value(nullptr);
}

}  // namespace pyrrox::diagnostic_throughput
