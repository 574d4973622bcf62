// The diagnostic runner over a 16 MiB runner input (three runtime snapshots of
// 500 nodes and three system snapshots of 2000 routes each, and log lines),
// beside the pair it cannot do without: one normalize_diagnostic_value of the
// same input and one compact write of the result. Goal: within 3 times the
// pair, in wall time and in peak memory (each benchmark reports the growth of
// the process's peak resident set over the value it starts from; run one
// benchmark per process with --benchmark_filter to read it).
// With DIAGNOSTIC_RUNNER_INPUT naming a runner input document (e.g. a
// one-click run's, kept by bench/diagnostics_run.sh), that document is the
// input instead.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "foundation/json/writer.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/diagnostics/runner/runner.h"

namespace pyrrox::diagnostic_runner {
namespace {

using json::Value;

std::string uuid_number(unsigned n) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08x-%04x-4d53-ad4f-%012x", n * 2654435761u, n & 0xffff, n);
    return buffer;
}

Value runtime_snapshot(const char* label) {
    Value nodes = Value::array();
    for (unsigned i = 0; i < 500; ++i) {
        nodes.push_back({{"id", uuid_number(i)},
                         {"name", "Relay " + std::to_string(i) + " Frankfurt"},
                         {"url", "vless://" + uuid_number(i) + "@edge" + std::to_string(i) + ".example.net:443"},
                         {"serverHost", "edge" + std::to_string(i) + ".example.net"},
                         {"delay", 20 + i},
                         {"valid", true}});
    }
    return {{"label", label}, {"runtimeStatus", "connected"}, {"nodes", std::move(nodes)}};
}

Value system_snapshot() {
    Value routes = Value::array();
    for (int i = 0; i < 2000; ++i) {
        routes.push_back({{"DestinationPrefix", "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24"},
                          {"NextHop", "192.168.1.1"},
                          {"InterfaceAlias", "Ethernet " + std::to_string(i % 4)},
                          {"InterfaceIndex", 12 + i % 4},
                          {"RouteMetric", i}});
    }
    return {{"routeTable", std::move(routes)}};
}

Value log_lines(int count) {
    Value list = Value::array();
    for (int i = 0; i < count; ++i) {
        list.push_back("2025-03-04T05:06:07.123+00:00 [info] outbound/vless[proxy]: connection " + std::to_string(i) +
                       " to www.example" + std::to_string(i % 97) + ".com:443 via 203.0.113." +
                       std::to_string(i % 250) + " (" + std::string(300, 'x') + ")");
    }
    return list;
}

Value input_document() {
    Value document = Value::object();
    for (const char* key : {"appVersion", "platform", "generatedAt"}) document[key] = "1.4.2";
    for (const char* key : {"settings", "dnsDebugBefore", "dnsDebugAfter", "proxyDiagnosticsBefore",
                            "proxyDiagnosticsAfter", "trafficBefore", "trafficAfter", "connectionAttemptResult",
                            "recoveryResult"}) {
        document[key] = Value::object();
    }
    document["options"] = {{"redaction", "default"}};
    document["beforeRuntime"] = runtime_snapshot("before");
    document["afterRuntime"] = runtime_snapshot("after-connect");
    document["finalRuntime"] = runtime_snapshot("final");
    document["systemSnapshotBefore"] = system_snapshot();
    document["systemSnapshotAfter"] = system_snapshot();
    document["systemSnapshotFinal"] = system_snapshot();
    document["singBoxDiagnosticLogs"] = {{"tail", log_lines(38000)}};
    document["temporaryConnectionUsed"] = false;
    return document;
}

// The API and node sections without the network: every name answers
// 127.0.0.1 at once and the GET 404, so the figures are the runner's own.
diagnostic_sections::SectionNetwork quiet_network() {
    diagnostic_sections::SectionNetwork network;
    network.resolve = [](const std::string&, std::uint16_t) -> Result<std::vector<diagnostic_sections::ResolvedAddress>> {
        return std::vector<diagnostic_sections::ResolvedAddress>{{"127.0.0.1", false}};
    };
    network.endpoint = service_endpoint_from("https://127.0.0.1:9");
    network.get = [](const diagnostic_sections::StatusRequest&) -> Result<long> { return 404L; };
    return network;
}

Value chosen_document() {
    const char* path = std::getenv("DIAGNOSTIC_RUNNER_INPUT");
    if (!path) return input_document();
    std::ifstream in(path);
    Value read = Value::parse(in, nullptr, false);
    if (!read.is_object()) {
        std::fprintf(stderr, "DIAGNOSTIC_RUNNER_INPUT: %s is not a JSON object\n", path);
        std::exit(1);
    }
    return read;
}

const Value& document() {
    static const Value value = chosen_document();
    return value;
}

// Each report a second after the last: the stamp never waits for a free
// second, so the figures are the run's own work.
class SecondPerReport final : public Clock, public Sleeper {
public:
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override {
        return std::chrono::system_clock::time_point{} + std::chrono::hours{24 * 365 * 55} + std::chrono::seconds{++calls_};
    }
    bool sleep_for(std::chrono::nanoseconds, std::stop_token) override { return true; }

private:
    mutable long long calls_ = 0;
};

double peak_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void counters(benchmark::State& state, double peak_before) {
    state.counters["input_MiB"] = static_cast<double>(json::to_compact(document()).size()) / (1 << 20);
    state.counters["peak_growth_MiB"] = peak_mib() - peak_before;
}

void BM_NormalizeAndWriteOnce(benchmark::State& state) {
    const Value& input = document();
    const double before = peak_mib();
    for (auto _ : state) {
        Value normalized = diagnostic_evidence::normalize_diagnostic_value(input, "", false);
        std::string written = json::to_compact(normalized);
        benchmark::DoNotOptimize(written);
    }
    counters(state, before);
}
BENCHMARK(BM_NormalizeAndWriteOnce)->Iterations(5)->Unit(benchmark::kMillisecond);

// The whole run, files kept in memory and dropped; the input reaches the
// runner as the reader leaves it (its copy made outside the timing, but
// inside the peak: the runner owns its input, the pair only reads it).
void BM_Runner(benchmark::State& state) {
    static std::string sink;
    (void)document();
    static SecondPerReport time;
    RunnerServices services = standard_runner_services(time, time, quiet_network());
    services.report_directory = []() -> Result<platform::Path> { return platform::Path("/reports"); };
    services.write_file = [](const platform::Path&, std::string_view bytes) -> Result<void> {
        sink.assign(bytes.substr(0, 16));
        return success();
    };
    const double before = peak_mib();
    for (auto _ : state) {
        state.PauseTiming();
        auto input = diagnostic_model::RunnerInput::deserialize(document());
        state.ResumeTiming();
        auto report = run_diagnostic_runner(std::move(*input), services);
        benchmark::DoNotOptimize(report);
    }
    counters(state, before);
}
BENCHMARK(BM_Runner)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::diagnostic_runner

BENCHMARK_MAIN();
