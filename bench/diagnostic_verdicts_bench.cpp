// The probe-window correlation over a capture at its caps: three sources of
// 4000 lines each, half in Xray's form with a bracketed request id (a tenth
// of them naming the probe's host), half in sing-box's timestamped form;
// every line inside the transfer, so the request relation sees them all.
// Then the kernel-log evidence of the causal lines on top of it. Beside
// them, a plain pass that only parses the same lines' timestamps. The
// relation looks request ids up in an index, so the correlation should stay
// within a few times the plain pass (and linear: compare the two sizes).
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/log_evidence/kernel_log_line.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"
#include "services/diagnostics/verdicts/probe_window_correlation.h"

namespace pyrrox::diagnostic_verdicts {
namespace {

using diagnostic_log_evidence::KernelLogLine;

class UtcZone final : public LocalZone {
public:
    std::vector<timestamp::Instant> instants_of(const LocalDateTime& t) const override {
        return {{timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second,
                 t.nanosecond}};
    }
};

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::vector<std::string> capture(int per_source) {
    std::vector<std::string> lines;
    for (int source = 0; source < 3; ++source) {
        for (int i = 0; i < per_source; ++i) {
            const std::string time = "10:" + two_digits(i / 60 % 60) + ":" + two_digits(i % 60);
            const std::string host = i % 20 == 0 ? "probe.example.com" : "cdn" + std::to_string(i % 97) + ".example.net";
            if (i % 2 == 0) {
                lines.push_back("2025/03/14 " + time + " [Info] [" + std::to_string(100000 + i % 1000) +
                                "] proxy/vless/outbound: tunneling request to tcp:" + host + ":443 via node.example.org:443");
            } else {
                lines.push_back("+0000 2025-03-14 " + time + " INFO [3183291431 12ms] outbound/vless[proxy]: "
                                "outbound connection to " + host + ":443");
            }
        }
    }
    return lines;
}

void report_peak(benchmark::State& state, std::size_t lines) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRssKiB"] = static_cast<double>(usage.ru_maxrss);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
}

void BM_TimestampsOnly(benchmark::State& state) {
    const auto lines = capture(static_cast<int>(state.range(0)));
    const UtcZone utc;
    for (auto _ : state) {
        std::size_t stamped = 0;
        for (const auto& line : lines) stamped += diagnostic_log_evidence::parse_kernel_log_timestamp(line, utc).size();
        benchmark::DoNotOptimize(stamped);
    }
    report_peak(state, lines.size());
}

// The evidence line records alone, which the correlation starts from.
void BM_ReadOnly(benchmark::State& state) {
    const auto lines = capture(static_cast<int>(state.range(0)));
    const UtcZone utc;
    for (auto _ : state) {
        std::vector<KernelLogLine> records;
        records.reserve(lines.size());
        for (const auto& line : lines) records.push_back(diagnostic_log_evidence::read_kernel_log_line(line, "launch-1-access-tail", "1", utc));
        benchmark::DoNotOptimize(records.data());
    }
    report_peak(state, lines.size());
}

void BM_ReadAndCorrelate(benchmark::State& state) {
    const auto lines = capture(static_cast<int>(state.range(0)));
    const UtcZone utc;
    const auto probe = *json::parse(
        R"({"probeStartedAt":"2025-03-14T10:00:00Z","probeFinishedAt":"2025-03-14T11:00:00Z","endpointHost":"probe.example.com"})");
    for (auto _ : state) {
        std::vector<KernelLogLine> records;
        records.reserve(lines.size());
        for (const auto& line : lines) records.push_back(diagnostic_log_evidence::read_kernel_log_line(line, "launch-1-access-tail", "1", utc));
        auto out = correlate_probe_window(probe, std::move(records));
        benchmark::DoNotOptimize(out.causal.size());
    }
    report_peak(state, lines.size());
}

// The same, then the kernel-log evidence of the causal lines.
void BM_ReadCorrelateAndEvidence(benchmark::State& state) {
    const auto lines = capture(static_cast<int>(state.range(0)));
    const UtcZone utc;
    const auto probe = *json::parse(
        R"({"probeStartedAt":"2025-03-14T10:00:00Z","probeFinishedAt":"2025-03-14T11:00:00Z","endpointHost":"probe.example.com"})");
    const diagnostic_model::RunnerInput input;
    const ThroughputMeasurements measurements;
    for (auto _ : state) {
        std::vector<KernelLogLine> records;
        records.reserve(lines.size());
        for (const auto& line : lines) records.push_back(diagnostic_log_evidence::read_kernel_log_line(line, "launch-1-access-tail", "1", utc));
        const auto out = correlate_probe_window(probe, std::move(records));
        const auto evidence = derive_log_evidence(input, out, measurements, {true, false, false, false}, utc);
        benchmark::DoNotOptimize(evidence.transport_error_count);
    }
    report_peak(state, lines.size());
}

BENCHMARK(BM_TimestampsOnly)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnly)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndCorrelate)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCorrelateAndEvidence)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::diagnostic_verdicts

BENCHMARK_MAIN();
