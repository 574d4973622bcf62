// The sample windows of a throughput download: one closed window as a record
// with its rate, and the small statistics over the windows (the ascending
// rates, the two time halves, the coefficient of variation) with their JSON
// forms. Plain functions on the caller's lists; none fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_throughput {

using Instant = std::chrono::steady_clock::time_point;

// The double epsilon: the floor of every divisor that must not be zero.
inline constexpr double kRateEpsilon = 2.220446049250313e-16;

// What the open window has gathered.
struct WindowAccumulator {
    std::optional<std::uint64_t> last_read_offset_ms;
    std::uint64_t bytes = 0;
    std::uint64_t read_count = 0;
    std::uint64_t max_read_gap_ms = 0;
    bool body_growth_observed = false;
    bool body_stall_observed = false;
};

// One closed window; offsets are whole ms from the request start.
struct WindowRecord {
    std::optional<std::uint64_t> last_read_offset_ms;
    std::uint64_t start_offset_ms = 0;
    std::uint64_t end_offset_ms = 0;
    std::uint64_t duration_ms = 0;  // at least 1
    std::uint64_t bytes = 0;
    double mbps = 0;
    std::uint64_t read_count = 0;
    std::uint64_t max_read_gap_ms = 0;
    bool body_growth_observed = false;
    bool body_stall_observed = false;
};

// Whole milliseconds from `from` to `at`; 0 when `at` lies before `from`.
std::uint64_t whole_ms_between(Instant from, Instant at);

// Closes a window: appends its rate and its record, or nothing when it is
// shorter than one whole millisecond.
void record_sample_window(std::vector<double>& rates, std::vector<WindowRecord>& windows, Instant request_start,
                          Instant window_start, Instant window_end, const WindowAccumulator& window);

// A copy of the rates in ascending IEEE total order (stable).
std::vector<double> sorted_rates(const std::vector<double>& rates);

// The rates of the first and the second half of the windows' time span, the
// bytes of a window taken as spread evenly over it; both or neither.
struct WindowHalves {
    std::optional<double> first_mbps;
    std::optional<double> second_mbps;
};
WindowHalves split_window_halves(const std::vector<WindowRecord>& windows);

// The population standard deviation over the mean; none for no rates or a
// mean not above the epsilon.
std::optional<double> rate_coefficient_of_variation(const std::vector<double>& rates);

std::vector<json::Value> window_records_to_json(const std::vector<WindowRecord>& windows);
json::Value rates_to_json(const std::vector<double>& rates);

// A float as written in a probe document: null when it is not finite.
json::Value finite_or_null(double value);
json::Value finite_or_null(const std::optional<double>& value);

}  // namespace pyrrox::diagnostic_throughput
