// The cache clear's network quiescence on a simulated machine with 300
// unrelated processes beside the GUI, the runtime host and the kernel: the
// whole inspection, and its parts (the process walk for this program and the
// kernel, the TCP table, the residue checks), against the "inspecting"
// stage's 5 s.
//   cmake --build build --target cache_clear_quiescence_bench && build/bench/cache_clear_quiescence_bench
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/file_security.h"
#include "platform/process_calls.h"
#include "services/cache_clear/worker/network_quiescence.h"
#include "services/cache_clear/worker/process_command_line.h"
#include "services/cache_clear/worker/process_inventory.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/network/ipv6_egress/residue_checks.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/network/system_proxy/lease_file.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace {

using namespace pyrrox;
namespace cw = pyrrox::cache_clear_worker;

struct Machine {
    testing::TempMachine machine;
    testing::TempDir dir;
    std::vector<std::unique_ptr<testing::RunningCopy>> processes;

    Machine() {
        const auto program = dir.path() / "pyrrox.exe";
        processes.push_back(std::make_unique<testing::RunningCopy>(program, "/bin/sh",
                                                                   std::vector<std::string>{"-c", "sleep 3600; exit 0"}));
        processes.push_back(std::make_unique<testing::RunningCopy>(
            program, program, std::vector<std::string>{"-c", "sleep 3600; exit 0", "--runtime-host"}));
        processes.push_back(std::make_unique<testing::RunningCopy>(dir.path() / "app" / "binaries" / "sing-box.exe"));
        const auto other = dir.path() / "other" / "worker.exe";
        for (int i = 0; i < 300; ++i) {
            processes.push_back(std::make_unique<testing::RunningCopy>(other, i == 0 ? "/usr/bin/sleep" : other));
        }
    }
    std::string program() const { return platform::windows_path_text(dir.path() / "pyrrox.exe"); }
    std::string kernel() const { return platform::windows_path_text(dir.path() / "app" / "binaries" / "sing-box.exe"); }
    cw::QuiescenceOps ops() const {
        cw::QuiescenceOps ops;
        ops.own_executable = [text = program()] { return Result<std::string>(text); };
        return ops;
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

auto later() { return system_clock().steady_now() + std::chrono::seconds(5); }

void BM_Quiescence(benchmark::State& state) {
    Machine& m = machine();
    const auto ops = m.ops();
    for (auto _ : state) {
        auto snapshot = cw::quiesce_network_for_cache_clear(m.dir.path() / "app", later(), ops);
        if (!snapshot) state.SkipWithError(snapshot.error().c_str());
        benchmark::DoNotOptimize(snapshot);
    }
}

// Both image lookups and the command lines of this program's processes.
void BM_ProcessWalk(benchmark::State& state) {
    Machine& m = machine();
    for (auto _ : state) {
        auto own = cw::find_processes_by_image(m.program(), later());
        auto kernels = cw::find_processes_by_image(m.kernel(), later());
        if (!own || !kernels) state.SkipWithError("walk failed");
        for (std::uint32_t pid : *own) {
            auto process = platform::winproc::open_process(platform::winproc::kProcessQueryLimitedInformation, false, pid);
            if (process) benchmark::DoNotOptimize(cw::read_process_command_line(*process));
        }
    }
}

void BM_TcpTable(benchmark::State& state) {
    machine();
    for (auto _ : state) benchmark::DoNotOptimize(kernel_process::list_tcp_listeners());
}

void BM_ResidueChecks(benchmark::State& state) {
    machine();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ipv6_egress::check_route_journal_residue());
        benchmark::DoNotOptimize(windows_tun_recovery::detect_tun_adapter_residue());
        benchmark::DoNotOptimize(kill_switch_cleanup::probe_wfp_policy_residue());
        benchmark::DoNotOptimize(system_proxy::system_proxy_lease_exists());
    }
}

BENCHMARK(BM_Quiescence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidueChecks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
