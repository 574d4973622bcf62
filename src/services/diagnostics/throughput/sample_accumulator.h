// What the throughput probe's read loop gathers while it reads the body, on
// instants the caller takes from its clock: the counters of the whole
// transfer, the 2-second sample windows, the read gaps and stalls; and the
// figures derived from them once the transfer has finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/throughput/window_records.h"

namespace pyrrox::diagnostic_throughput {

inline constexpr std::uint64_t kBodyStallThresholdMs = 1000;
inline constexpr std::uint64_t kSampleIntervalMs = 2000;

class SampleAccumulator {
public:
    explicit SampleAccumulator(Instant request_start) : request_start_(request_start) {}

    // A read that returned n > 0 bytes at `now`.
    void record_read(Instant now, std::uint64_t n);
    // A read that failed at `now`; `timed_out` when the client's wait ran out.
    void record_failed_read(Instant now, bool timed_out);
    // The transfer finished at `finish`: the terminal gap and the last window.
    void finish(Instant finish);

    Instant request_start() const { return request_start_; }
    std::optional<Instant> finished_at() const { return finish_; }
    std::optional<Instant> first_read_at() const { return first_read_; }
    std::uint64_t total_bytes() const { return total_bytes_; }
    std::uint64_t read_count() const { return read_count_; }
    std::uint64_t max_read_gap_ms() const { return max_read_gap_ms_; }
    bool body_growth_observed() const { return body_growth_observed_; }
    bool body_stall_observed() const { return body_stall_observed_; }
    std::optional<std::uint64_t> last_read_offset_ms() const { return last_read_offset_ms_; }
    const std::vector<double>& rates() const { return rates_; }
    const std::vector<WindowRecord>& windows() const { return windows_; }

private:
    void take_gap(Instant from, Instant to);

    Instant request_start_;
    std::optional<Instant> finish_;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t read_count_ = 0;
    std::uint64_t max_read_gap_ms_ = 0;
    bool body_growth_observed_ = false;
    bool body_stall_observed_ = false;
    std::optional<std::uint64_t> last_read_offset_ms_;
    std::optional<Instant> first_read_;
    std::optional<Instant> last_read_;
    std::optional<Instant> window_start_;
    WindowAccumulator window_;
    bool read_in_window_ = false;
    std::vector<double> rates_;
    std::vector<WindowRecord> windows_;
};

// The distribution of the window rates: quantiles at (n - 1) * q rounded half
// away from zero over the ascending rates, the peak, and (p95 - p10) / p50
// when p50 is above the epsilon; all absent without rates.
struct RateDistribution {
    std::optional<double> p10_mbps, p50_mbps, p95_mbps, peak_mbps;
    std::optional<double> sample_spread_ratio;
};
RateDistribution distribute_rates(const std::vector<double>& rates);

// The figures of a finished transfer; an absent one is written as null.
struct ThroughputFigures {
    std::uint64_t elapsed_ms = 0;
    double average_mbps = 0;
    std::optional<std::uint64_t> first_body_byte_elapsed_ms;
    std::optional<double> startup_overhead_ratio;
    std::optional<double> sustained_average_mbps;
    std::optional<std::uint64_t> body_transfer_elapsed_ms;
    RateDistribution distribution;
    std::optional<double> sample_coefficient_of_variation;
    std::optional<double> first_half_average_mbps, second_half_average_mbps;
    std::optional<double> tail_degradation_ratio;
    std::string capacity_class;
};

// Call after `finish`.
ThroughputFigures derive_throughput_figures(const SampleAccumulator& samples);

// The class of an average rate: "below_2_mbps", "2_to_5_mbps", "5_to_10_mbps",
// "10_to_25_mbps", "at_least_25_mbps", each lower bound inclusive.
std::string capacity_class(double average_mbps);

// Writes the transfer counters and the rates into a probe document.
void write_throughput_figures(json::Value& document, const SampleAccumulator& samples,
                              const ThroughputFigures& figures);

}  // namespace pyrrox::diagnostic_throughput
