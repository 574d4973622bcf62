// build_diagnostic_report_with_fallback of a runner input that fails to read
// (its `appVersion` a number), carrying 8 MiB of kernel log evidence and
// runtime snapshots of 500 nodes each, beside one deep copy of that input.
// The fallback copies the input for the build, projects and normalises the
// evidence and renders the text: its goal is under four copies' time. Files
// stay in memory; the clock is fixed and the stamp's wait is not slept.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <utility>

#include "foundation/clock.h"
#include "services/diagnostics/assembly/fallback_evidence.h"
#include "services/diagnostics/assembly/report_with_fallback.h"

namespace pyrrox::diagnostic_assembly {
namespace {

using json::Value;

class BenchTime final : public Clock, public Sleeper {
public:
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override { return wall_; }
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token = {}) override {
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
        return true;
    }

private:
    std::chrono::system_clock::time_point wall_ = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4};
};

Value runtime_snapshot(const char* label) {
    Value nodes = Value::array();
    for (int i = 0; i < 500; ++i) {
        nodes.push_back({{"id", "node-" + std::to_string(i)},
                         {"name", "Relay " + std::to_string(i) + " Frankfurt"},
                         {"serverHost", "edge" + std::to_string(i) + ".example.net"},
                         {"delay", 20 + i},
                         {"valid", true}});
    }
    return {{"label", label}, {"runtimeStatus", "connected"}, {"sessionActive", true}, {"nodes", std::move(nodes)}};
}

// About 8 MiB of kernel log lines over three sources.
Value kernel_logs() {
    Value sources = Value::object();
    std::size_t bytes = 0;
    for (const char* source : {"access", "error", "process"}) {
        Value tail = Value::array();
        for (int i = 0; bytes < (8u << 20) / 3 * (sources.size() + 1); ++i) {
            std::string line = "+0000 2025-03-04 05:06:07 INFO [31832914" + std::to_string(i % 100) +
                               " 12ms] outbound/vless[selected-proxy]: outbound connection to video" +
                               std::to_string(i % 50) + ".example.com:443 via 198.51.100." + std::to_string(i % 250);
            bytes += line.size();
            tail.push_back(std::move(line));
        }
        sources[source] = {{"tail", std::move(tail)}, {"lineCount", 1000}};
    }
    return {{"captured", true}, {"logs", std::move(sources)}};
}

const Value& failing_input() {
    static const Value input = {
        {"appVersion", 5},
        {"beforeRuntime", runtime_snapshot("before")},
        {"afterRuntime", runtime_snapshot("after-connect")},
        {"finalRuntime", runtime_snapshot("final")},
        {"singBoxDiagnosticLogs", kernel_logs()},
        {"throughputProbe", {{"averageMbps", 42.5}, {"status", "ok"}, {"sampleWindows", Value::array({1, 2, 3})}}},
    };
    return input;
}

void BM_FallbackReport(benchmark::State& state) {
    BenchTime time;
    std::size_t written = 0;
    AssemblyServices services{time, time, standard_report_runner(),
                              [] { return Result<platform::Path>(platform::Path("/reports")); },
                              [&written](const platform::Path&, std::string_view bytes) -> Result<void> {
                                  written = bytes.size();
                                  return success();
                              }};
    for (auto _ : state) {
        auto report = build_diagnostic_report_with_fallback({}, failing_input(), services);
        benchmark::DoNotOptimize(report);
    }
    state.counters["fileBytes"] = static_cast<double>(written);
}
BENCHMARK(BM_FallbackReport)->Unit(benchmark::kMillisecond);

void BM_DeepCopyOfTheInput(benchmark::State& state) {
    for (auto _ : state) {
        Value copy = failing_input();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopyOfTheInput)->Unit(benchmark::kMillisecond);

// The stages apart: the evidence (projection and normaliser) and the text.
void BM_EvidenceOnly(benchmark::State& state) {
    for (auto _ : state) {
        Value evidence = build_fallback_evidence(failing_input());
        benchmark::DoNotOptimize(evidence);
    }
}
BENCHMARK(BM_EvidenceOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::diagnostic_assembly

BENCHMARK_MAIN();
