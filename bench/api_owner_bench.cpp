// The control-API owner check on a simulated machine with 10,000 added TCP
// rows (half listening IPv4 sockets, half connections over IPv6), once with
// the kernel found by the IPv4 listener list and once with it only in the
// IPv6 table, so that both owner tables are read. Each run's median time per
// check is the figure (repetitions' "median" line).
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "services/program_routing/rules/api_owner.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace {

namespace pr = pyrrox::program_routing;
using pyrrox::testing::TcpOwnerRow;

constexpr std::uint32_t kKernelPid = 4100;
constexpr std::uint16_t kApiPort = 22110;

std::vector<TcpOwnerRow> busy_machine_rows() {
    std::vector<TcpOwnerRow> rows;
    for (std::uint32_t i = 0; i < 10000; ++i) {
        const auto port = static_cast<std::uint16_t>(30000 + i % 20000);
        if (i % 2 == 0) {
            rows.push_back({port, "127.0.0.1", 5000 + i, 2});
        } else {
            rows.push_back({port, "::1", 5000 + i, 5});
        }
    }
    return rows;
}

void run_checks(benchmark::State& state, const TcpOwnerRow& kernel, pr::ApiOwnerVerdict expected) {
    pyrrox::testing::TempMachine machine;
    auto rows = busy_machine_rows();
    rows.push_back(kernel);
    pyrrox::testing::set_tcp_owner_rows(rows);
    for (auto _ : state) {
        auto verdict = pr::observe_api_port_owner(kKernelPid, kApiPort);
        if (verdict != expected) {
            state.SkipWithError("unexpected verdict");
            break;
        }
        benchmark::DoNotOptimize(verdict);
    }
}

void BM_OwnerFoundByTheListenerList(benchmark::State& state) {
    run_checks(state, {kApiPort, "127.0.0.1", kKernelPid, 2}, pr::ApiOwnerVerdict::confirmed);
}
BENCHMARK(BM_OwnerFoundByTheListenerList)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_OwnerFoundInTheTables(benchmark::State& state) {
    run_checks(state, {kApiPort, "::", kKernelPid, 2}, pr::ApiOwnerVerdict::confirmed);
}
BENCHMARK(BM_OwnerFoundInTheTables)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
