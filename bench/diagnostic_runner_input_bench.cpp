// Reading a 16 MiB runner input (three runtime snapshots of 500 nodes, three
// system snapshots of 2000 routes) beside one deep copy of the same document.
// The read moves the free values out of the document, so it should cost well
// under a tenth of the copy. Only the measured call is timed: the document
// each read consumes is copied, and what it leaves destroyed, off the clock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "foundation/json/writer.h"
#include "services/diagnostics/model/legacy_keys.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_model {
namespace {

using json::Value;

// The phase (0, 1 or 2) goes into the node ids, so the three snapshots share none: node 499 of the
// last is "node-2-499". The nested quality object and the tags array give a reader deeper values
// than plain strings and numbers.
Value runtime_snapshot(int phase) {
    Value nodes = Value::array();
    for (int i = 0; i < 500; ++i) {
        nodes.push_back({{"id", "node-" + std::to_string(phase) + "-" + std::to_string(i)},
                         {"name", "Relay " + std::to_string(i) + " Frankfurt"},
                         {"server", "203.0.113." + std::to_string(i % 250)},
                         {"port", 443 + i},
                         {"latencyMs", 20.5 + i},
                         {"enabled", i % 3 != 0},
                         {"tags", Value::array({"fast", "eu", "vless"})},
                         {"shareLink", "vless://" + std::string(900, 'a') + "@example.net:443?security=reality"},
                         {"quality", {{"samples", Value::array({1, 2, 3, 4, 5, 6, 7, 8})}, {"score", 0.93}}}});
    }
    return {{"runtimeStatus", "connected"}, {"intentRevision", 41 + phase}, {"nodes", std::move(nodes)}};
}

// Most of the document's bytes come from here: 2,000 descriptions of 2,300 characters are 4.6 MB
// per snapshot, 13.8 MB over the three. Shortening that string shrinks the document far more than
// dropping nodes would.
Value system_snapshot(int phase) {
    Value routes = Value::array();
    for (int i = 0; i < 2000; ++i) {
        routes.push_back({{"DestinationPrefix", "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24"},
                          {"NextHop", "192.168.1.1"},
                          {"InterfaceAlias", "Ethernet " + std::to_string(phase)},
                          {"InterfaceIndex", 12 + i % 4},
                          {"RouteMetric", i},
                          {"InterfaceMetric", 25},
                          {"AddressFamily", "IPv4"},
                          {"Protocol", "NetMgmt"},
                          {"Store", "ActiveStore"},
                          {"Publish", false},
                          {"Description", std::string(2300, 'r')}});
    }
    return {{"capturedAt", "2025-03-04T05:06:07+00:00"}, {"routes", std::move(routes)}};
}

// Built on the first call and then shared as a const reference, so a benchmark that consumes a
// document has to copy this one first.
const Value& document() {
    static const Value doc = [] {
        Value d = Value::object();
        d["appVersion"] = "1.4.2";
        d["platform"] = "windows";
        d["generatedAt"] = "2025-03-04T05:06:07+00:00";
        d["beforeRuntime"] = runtime_snapshot(0);
        d["afterRuntime"] = runtime_snapshot(1);
        d["finalRuntime"] = runtime_snapshot(2);
        d["systemSnapshotBefore"] = system_snapshot(0);
        d["systemSnapshotAfter"] = system_snapshot(1);
        d["systemSnapshotFinal"] = system_snapshot(2);
        for (const char* key : {"options", "settings", "dnsDebugBefore", "dnsDebugAfter", "proxyDiagnosticsBefore",
                                "proxyDiagnosticsAfter", "trafficBefore", "trafficAfter", "recoveryResult",
                                "connectionAttemptResult"}) {
            d[key] = {{"status", "ok"}};
        }
        d["temporaryConnectionUsed"] = false;
        d["xrayDiagnosticLogs"] = Value::array({"line"});
        d["timedOut"] = false;
        return d;
    }();
    return doc;
}

// Hands body a fresh copy in each iteration, because body may empty what it gets. The copy is made
// before the first clock reading, and kept outlives the second, so neither making the document nor
// destroying the result counts. A benchmark that uses this must be registered with UseManualTime,
// or the library reports its own loop time, copy included.
template <class Body>
void timed(benchmark::State& state, Body body) {
    for (auto _ : state) {
        Value copy = document();
        const auto start = std::chrono::steady_clock::now();
        auto kept = body(std::move(copy));
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(kept);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // Serialized after the loop, so measuring the size adds nothing to the timings.
    state.counters["document_MiB"] = static_cast<double>(json::to_compact(document()).size()) / (1 << 20);
}

void BM_DeepCopy(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Value copy = document();
        const auto end = std::chrono::steady_clock::now();
        // The copy is not used otherwise; this stops the optimizer from dropping it. Its
        // destruction comes at the end of the iteration, after the second clock reading.
        benchmark::DoNotOptimize(copy);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_DeepCopy)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

void BM_RunnerInputDeserialize(benchmark::State& state) {
    timed(state, [](Value doc) { return RunnerInput::deserialize(std::move(doc)); });
}
// A fixed count: each read costs microseconds but its untimed copy tens of
// milliseconds, so the default run-until-half-a-second would copy for hours.
constexpr int kReads = 30;
BENCHMARK(BM_RunnerInputDeserialize)->UseManualTime()->Iterations(kReads)->Unit(benchmark::kMicrosecond);

// The fold works on the document in place and has to come before the move, which gives the
// document away. The gap between this figure and BM_RunnerInputDeserialize is the price of the
// fold.
void BM_FoldAndDeserialize(benchmark::State& state) {
    timed(state, [](Value doc) {
        fold_legacy_runner_input_keys(doc);
        return RunnerInput::deserialize(std::move(doc));
    });
}
BENCHMARK(BM_FoldAndDeserialize)->UseManualTime()->Iterations(kReads)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pyrrox::diagnostic_model

BENCHMARK_MAIN();
