// Recording one event into the runtime attempt trace of an attempt that holds
// 10, 200 or 2000 events. An event appends one history line and rewrites the
// summary atomically; the summary's fields and rendered events stay in memory
// between events, so only the first event after an outside change of the file
// reads and parses it (measured on its own). Runs on a temporary simulated
// machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/sim/machine_store.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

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

const json::Value& event_details() {
    static const json::Value details = json::Value::parse(R"({"socksPort":22108,"httpPort":22109})");
    return details;
}

void record_one() {
    auto recorded = record_runtime_attempt("ports-ready", "ok", "sing-box local proxy ports are ready", event_details());
    if (!recorded) throw std::runtime_error(recorded.error());
}

platform::Path bench_machine() {
    const auto root = std::filesystem::temp_directory_path() / ("pyrrox-bench-" + std::to_string(::getpid()));
    platform::sim::set_machine_root(root);
    if (!platform::sim::ensure_machine()) throw std::runtime_error("no simulated machine");
    return root;
}

// Events in a row, as a connect records them: the summary is laid down afresh
// (untimed, with one untimed event to read it) every ten events, so the attempt
// holds between n and n + 10 events.
void BM_RecordRuntimeAttempt(benchmark::State& state) {
    const auto root = bench_machine();
    const auto path = runtime_attempt_trace_dir().value() / kAttemptSummaryFile;
    const RuntimeAttemptTrace base = summary_of(static_cast<std::size_t>(state.range(0)));
    constexpr int kRefill = 10;
    int since_refill = kRefill;
    for (auto _ : state) {
        if (since_refill == kRefill) {
            state.PauseTiming();
            if (!write_runtime_attempt_trace(path, base)) throw std::runtime_error("summary not written");
            record_one();
            since_refill = 0;
            state.ResumeTiming();
        }
        record_one();
        ++since_refill;
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_RecordRuntimeAttempt)->Arg(10)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The first event after the summary was written from outside: read and parsed whole.
void BM_RecordAfterOutsideChange(benchmark::State& state) {
    const auto root = bench_machine();
    const auto path = runtime_attempt_trace_dir().value() / kAttemptSummaryFile;
    const RuntimeAttemptTrace base = summary_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        if (!write_runtime_attempt_trace(path, base)) throw std::runtime_error("summary not written");
        state.ResumeTiming();
        record_one();
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_RecordAfterOutsideChange)->Arg(10)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::runtime_state_store

BENCHMARK_MAIN();
