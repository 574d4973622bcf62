// One event persisted into a manual diagnostics session of 100, 1,000 and
// 4,000 events (the lock file, the read and merge of every copy, the push and
// the write of every copy), beside one read, parse and write of the same file
// alone. The session is laid down afresh (untimed) every ten events. Runs on a
// temporary simulated machine, whose roaming and common folders both keep a copy.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "foundation/atomic_file.h"
#include "platform/files.h"
#include "platform/sim/machine_store.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_store.h"

namespace pyrrox::manual_diagnostics {
namespace {

// A session of `events` events of the sizes the runtime records.
ManualDiagnosticSession session_of(std::size_t events) {
    ManualDiagnosticSession session;
    session.report_id = "20250304050607-4242";
    session.started_at = "2025-03-04T05:06:07.089000000+00:00";
    session.report_path = "/Users/pyrrox/Downloads/Pyrrox-Diagnostics/pyrrox-manual-diagnostics-x-in-progress.txt";
    for (std::size_t i = 0; i < events; ++i) {
        session.events.push_back(store::build_manual_diagnostic_event(
            "runtime.attempt", "built runtime dns plan",
            json::Value::parse(R"({"protectedDomains":["edge.example.net","api.example.net"],"dnsServerIps":)"
                               R"(["192.168.1.1"],"protectDnsRoutes":true,"elapsedMs":12,"stage":"dns-plan","index":)" +
                               std::to_string(i) + "}")));
    }
    return session;
}

platform::Path bench_machine() {
    const auto root = std::filesystem::temp_directory_path() / ("pyrrox-bench-" + std::to_string(::getpid()));
    platform::sim::set_machine_root(root);
    if (!platform::sim::ensure_machine()) throw std::runtime_error("no simulated machine");
    return root;
}

void BM_PersistOneEvent(benchmark::State& state) {
    const auto root = bench_machine();
    const ManualDiagnosticSession base = session_of(static_cast<std::size_t>(state.range(0)));
    const auto event = store::build_manual_diagnostic_event("kernel.select_node.request", "Select node requested",
                                                            json::Value{{"nodeId", "node-7"}});
    constexpr int kRefill = 10;
    int since_refill = kRefill;
    for (auto _ : state) {
        if (since_refill == kRefill) {
            state.PauseTiming();
            if (!store::write_manual_diagnostic_session(base, false)) throw std::runtime_error("not written");
            since_refill = 0;
            state.ResumeTiming();
        }
        if (!store::persist_manual_diagnostic_event(event)) throw std::runtime_error("not persisted");
        ++since_refill;
    }
    std::filesystem::remove_all(root);
}

// The same file read, parsed and written once, in one location.
void BM_ReadParseWriteOnce(benchmark::State& state) {
    const auto root = bench_machine();
    const auto path = manual_diagnostics_session_path().value();
    const std::string text = session_file_text(session_of(static_cast<std::size_t>(state.range(0))));
    if (!write_file_atomically(path, text)) throw std::runtime_error("not written");
    for (auto _ : state) {
        auto read = platform::read_file(path);
        auto session = parse_session_file(read.value());
        if (!session || !write_file_atomically(path, session_file_text(*session))) throw std::runtime_error("failed");
    }
    std::filesystem::remove_all(root);
}

BENCHMARK(BM_PersistOneEvent)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadParseWriteOnce)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::manual_diagnostics

BENCHMARK_MAIN();
