// The diagnostic system snapshot of a simulated machine with the stand-in
// kernel running from the installation's binaries and 2,000 extra TCP rows,
// beside one native system snapshot plus one TCP owner table read (the least
// a snapshot must do). The counters give the TCP table calls per iteration
// (GetExtendedTcpTable, two per read: the size query and the read): the
// listener list once, the connection table once per managed process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "services/diagnostics/assembly/system_snapshot.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "services/network/windows_native/native_snapshot.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_assembly {
namespace {

namespace fs = std::filesystem;
constexpr int kExtraRows = 2000;

// The members depend on their order: install is derived from machine.root(), so machine must be
// declared first. Destruction runs the other way, so the temporary machine outlives the kernel's
// handle.
struct Machine {
    testing::TempMachine machine;
    fs::path install = machine.root() / "drive_c" / "Program Files" / "Pyrrox";
    platform::ChildProcess kernel;

    Machine() {
        fs::create_directories(install / "binaries");
        // The kernel is started from this copy, which puts its executable under the same install
        // path that the snapshot is later given.
        fs::copy_file(testing::built_kernel_executable(), install / "binaries" / "sing-box.exe");
        const fs::path config = install / "config.json";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the kernel is launched to read it. The port is picked at run time and
        // spliced in as a bare number.
        std::ofstream(config) << R"({"log":{"level":"error"},"inbounds":[{"type":"socks","tag":"socks-in",)"
                              << R"("listen":"127.0.0.1","listen_port":)" << testing::free_port()
                              << R"(}],"outbounds":[{"type":"direct","tag":"direct"}]})";
        platform::LaunchRequest request;
        request.executable = install / "binaries" / "sing-box.exe";
        request.arguments = {"run", "-c", config.string()};
        request.standard_input = platform::StdioTarget::null_device();
        request.standard_output = platform::StdioTarget::file(install / "kernel.out");
        request.standard_error = platform::StdioTarget::file(install / "kernel.err");
        kernel = platform::ChildProcess::start(request).value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::uint32_t pid = kernel.identity().pid;
        (void)platform::sim::change_network([pid](nlohmann::json& network) {
            // Replaces the table instead of adding to it, so this change leaves exactly kExtraRows
            // rows.
            network["tcp"] = nlohmann::json::array();
            for (int i = 0; i < kExtraRows; ++i) {
                // One row in ten belongs to the kernel, 200 of the 2,000; the others are spread
                // over the seven pids after it. Row 10 gets the kernel's pid, row 7 gets pid + 1
                // and row 13 gets pid + 7. Local ports run from 20000 to 21999, so no two rows
                // share one.
                network["tcp"].push_back({{"state", 5},
                                          {"localAddress", "10.0.0.1"},
                                          {"localPort", 20000 + i},
                                          {"remoteAddress", "198.51.100." + std::to_string(i % 250 + 1)},
                                          {"remotePort", 443},
                                          {"pid", i % 10 == 0 ? pid : pid + 1 + static_cast<std::uint32_t>(i % 7)}});
            }
            return true;
        });
        // The hook does nothing when it runs; it is registered for the count of calls kept with
        // it, which table_calls reads. It comes after the table is filled, so the setup above is
        // not counted.
        platform::sim::FaultSpec count;
        count.call = "GetExtendedTcpTable";
        count.kind = platform::sim::FaultKind::ChangeAfter;
        (void)platform::sim::add_change_hook(count, [] {});
    }
    // Waits after the kill, so the kernel has ended before the members, and with them its
    // directory, are torn down.
    ~Machine() {
        (void)kernel.terminate(1);
        (void)kernel.wait();
    }
    // A running total since the hook was added, so callers subtract an earlier reading. It looks
    // at the first listed entry, so another fault registered ahead of the hook would be read in
    // its place. A failed or empty listing gives 0.
    std::uint64_t table_calls() const {
        auto listed = platform::sim::list_faults();
        return listed && !listed->empty() ? (*listed)[0]["seen"].get<std::uint64_t>() : 0;
    }
};

// Both benchmarks share one machine and so measure against the same table and kernel. They call
// this before their loops, which keeps the setup, with its 300 ms pause, out of the timings.
Machine& machine() {
    static Machine m;
    return m;
}

void BM_SystemSnapshot(benchmark::State& state) {
    Machine& m = machine();
    // The library may run this function several times with growing iteration counts, so each run
    // takes its own baseline. A total going from 100 to 140 over 10 iterations is reported as 4.
    const std::uint64_t before = m.table_calls();
    for (auto _ : state) {
        json::Value snapshot = collect_diagnostic_system_snapshot("before", m.install, nullptr);
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["tableCallsPerIteration"] =
        static_cast<double>(m.table_calls() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SystemSnapshot)->Unit(benchmark::kMillisecond);

void BM_NativeSnapshotAndOneTableRead(benchmark::State& state) {
    Machine& m = machine();
    const std::uint64_t before = m.table_calls();
    for (auto _ : state) {
        json::Value snapshot = windows_native::capture_native_system_snapshot("before");
        auto table = kernel_process::read_tcp_owner_table();
        benchmark::DoNotOptimize(snapshot);
        benchmark::DoNotOptimize(table);
    }
    // Covers whatever table calls the native snapshot makes itself as well as those of the
    // explicit read.
    state.counters["tableCallsPerIteration"] =
        static_cast<double>(m.table_calls() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NativeSnapshotAndOneTableRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::diagnostic_assembly

BENCHMARK_MAIN();
