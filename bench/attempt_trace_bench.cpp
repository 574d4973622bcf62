// Recording one event into the runtime attempt trace: every event rereads,
// parses and atomically rewrites the whole summary and appends one history
// line, so the cost grows with the attempt's events. Runs on a temporary
// simulated machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/sim/machine_store.h"
#include "services/runtime_state_store/attempt_trace_writer.h"

namespace pyrrox::runtime_state_store {
namespace {

// A summary of `events` events of the sort the connect flow records.
RuntimeAttemptTrace summary_of(std::size_t events) {
    RuntimeAttemptTrace trace;
    trace.attempt_id = "20250304050607.089-4242";
    trace.owner = "runtime-host";
    trace.started_at = "2025-03-04T05:06:07.089000000+00:00";
    trace.final_status = "running";
    trace.start_cause = "initial";
    trace.operation_kind = "connect";
    for (std::size_t i = 0; i < events; ++i) {
        RuntimeAttemptEvent event;
        event.at = "2025-03-04T05:06:08.123456700+00:00";
        event.stage = "dns-plan";
        event.status = "ok";
        event.message = "built runtime dns plan";
        event.details = json::Value::parse(
            R"({"protectedDomains":["edge.example.net","api.example.net"],"dnsServerIps":["192.168.1.1"],)"
            R"("protectDnsRoutes":true,"elapsedMs":12,"index":)" + std::to_string(i) + "}");
        trace.events.push_back(std::move(event));
    }
    return trace;
}

void BM_RecordRuntimeAttempt(benchmark::State& state) {
    const auto root = std::filesystem::temp_directory_path() / ("pyrrox-bench-" + std::to_string(::getpid()));
    platform::sim::set_machine_root(root);
    if (!platform::sim::ensure_machine()) throw std::runtime_error("no simulated machine");
    const auto path = runtime_attempt_trace_dir().value() / kAttemptSummaryFile;
    const RuntimeAttemptTrace base = summary_of(static_cast<std::size_t>(state.range(0)));
    const json::Value details = json::Value::parse(R"({"socksPort":22108,"httpPort":22109})");
    for (auto _ : state) {
        state.PauseTiming();
        if (!write_runtime_attempt_trace(path, base)) throw std::runtime_error("summary not written");
        state.ResumeTiming();
        auto recorded = record_runtime_attempt("ports-ready", "ok", "sing-box local proxy ports are ready", details);
        if (!recorded) throw std::runtime_error(recorded.error());
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_RecordRuntimeAttempt)->Arg(10)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::runtime_state_store

BENCHMARK_MAIN();
