// The one-click run's before phase on a simulated machine with the stand-in
// kernel running, beside each of its collectors run alone: the phase should
// take about as long as its slowest collector, not the sum of them (the goal
// is within 1.2 times the slowest). No assertion.
//
//   cmake --build build --target diagnostic_before_phase_bench
//   tests/support/in_network_namespace build/bench/diagnostic_before_phase_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

#include "kernel/kernel_harness.h"
#include "services/diagnostics/one_click/before_final_snapshots.h"
#include "services/diagnostics/one_click/phase_collectors.h"
#include "support/temp_machine.h"

namespace pyrrox::one_click {
namespace {

using namespace std::chrono_literals;

struct Machine {
    testing::TempMachine machine;
    testing::TempDir dir;
    std::uint16_t socks = testing::free_port();
    testing::RunningKernel kernel{
        dir,
        testing::listener_document(dir, socks, testing::free_port(),
                                   testing::Document::array({{{"type", "direct"}, {"tag", "direct"}}}),
                                   testing::Document::array(), "direct", "error"),
        socks};
    runtime_state::SharedState shared;
    kernel_process::KernelProcessState kernel_state;
    PhaseCollectors collectors = live_phase_collectors(shared, kernel_state, [] { return json::Value(nullptr); });
};

Machine& machine() {
    static Machine m;
    return m;
}

// The run's start just now and a 90 s budget; the baseline Off, IPv6 wanted.
DiagnosticBaseline off_baseline() {
    DiagnosticBaseline baseline;
    baseline.requested_ip_strategy = runtime_state::IpStrategy::Ipv6;
    return baseline;
}

void BM_BeforePhase(benchmark::State& state) {
    Machine& m = machine();
    for (auto _ : state) {
        BeforeSnapshots values =
            collect_before_snapshots(m.collectors, std::chrono::steady_clock::now(), 90s, off_baseline());
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_BeforePhase)->Unit(benchmark::kMillisecond);

enum Collector { Runtime, System, PublicIp, PublicIpv6, Traffic, Dns, Proxy };

void BM_CollectorAlone(benchmark::State& state) {
    Machine& m = machine();
    const PhaseCollectors& c = m.collectors;
    for (auto _ : state) {
        json::Value value;
        switch (state.range(0)) {
            case Runtime: value = c.runtime_snapshot("before"); break;
            case System: value = c.native_snapshot("before"); break;
            case PublicIp: value = c.public_egress("before-direct", false, false, 90s); break;
            case PublicIpv6: value = c.public_egress("before-ipv6-direct", false, true, 90s); break;
            case Traffic: value = c.traffic(); break;
            case Dns: value = c.dns_debug(); break;
            case Proxy: value = c.proxy_diagnostics(90s); break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_CollectorAlone)
    ->ArgName("collector")
    ->DenseRange(Runtime, Proxy)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::one_click

BENCHMARK_MAIN();
