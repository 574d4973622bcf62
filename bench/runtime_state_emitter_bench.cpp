// The runtime-state emitter's costs:
// - one emission of a view with 500 nodes (the view copied, the nodes reduced,
//   the payload written), as google benchmark measures it;
// - the emitter thread's processor time over a stretch of real time (60 s by
//   default, `--emitter-seconds=N`) on a simulated machine whose runtime is off,
//   then connected (the state files say so; no kernel listens, so the listener
//   probe is refused at once).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "services/control/runtime_state_emitter/runtime_state_emitter.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/temp_machine.h"

namespace {

using namespace pyrrox;

// The nodes are numbered from 0 and the first one is the active node. With a count of 0 the view
// would still name "node-0" without containing it.
runtime_state::RuntimeView view_with_nodes(std::size_t count) {
    runtime_state::RuntimeView view;
    view.runtime_status = runtime_state::RuntimeStatus::Connected;
    view.session_active = true;
    view.active_node_id = "node-0";
    for (std::size_t i = 0; i < count; ++i) {
        runtime_state::ProxyNode node;
        node.id = "node-" + std::to_string(i);
        node.name = "Node number " + std::to_string(i);
        // Icons repeat after 40 nodes: node 41 gets "flag-1" again.
        node.icon = "flag-" + std::to_string(i % 40);
        node.url = "vless://0b5e6a39-9d42-4e43-9e0f-6f4a3e8b1c2d@node" + std::to_string(i) +
                   ".example.net:443?type=ws&security=tls&path=%2Fws#Node" + std::to_string(i);
        node.server_host = "node" + std::to_string(i) + ".example.net";
        node.allows = {"streaming", "games"};
        // Delays run from 40 to 239 and then repeat; node 205 gets 45.
        node.delay = 40.0 + static_cast<double>(i % 200);
        node.valid = true;
        // The node is moved from here, so nothing may read it afterwards.
        view.nodes.push_back(std::move(node));
    }
    return view;
}

// Keeps the payload's size and drops its content, so the sink adds next to nothing to the measured
// cost. It reports success for any event.
class CountingSink final : public startup_recovery_run::ApplicationEventSink {
public:
    Result<void> emit(std::string_view, std::string_view payload) override {
        bytes += payload.size();
        return success();
    }
    std::size_t bytes = 0;
};

void BM_EmissionWith500Nodes(benchmark::State& state) {
    const runtime_state::RuntimeView shared = view_with_nodes(500);
    CountingSink sink;
    for (auto _ : state) {
        // The copy is made inside the loop because it is part of what one emission costs; the
        // shared view itself stays unchanged.
        auto outcome = runtime_state_emitter::emit_runtime_state_updated(
            sink, runtime_state_store::copy_runtime_view(shared));
        benchmark::DoNotOptimize(outcome);
    }
    // Total bytes over iterations gives the average payload of one emission.
    state.counters["payload_bytes"] = static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EmissionWith500Nodes)->Unit(benchmark::kMicrosecond);

// Hands out pointers and references to its own members, so the host must outlive the thread that
// runs the emitter.
class BenchEmitterHost final : public runtime_state_emitter::RuntimeStateEmitterHost {
public:
    bool main_window_exists() override { return open.load(); }
    runtime_state::SharedState* shared_state() override { return &shared; }
    kernel_process::KernelProcessState* kernel_process_state() override { return &kernel; }
    startup_recovery_run::ApplicationEventSink& events() override { return sink; }

    // Atomic because the measuring thread clears it while the emitter thread may be reading it.
    std::atomic<bool> open{true};
    runtime_state::SharedState shared{view_with_nodes(500)};
    kernel_process::KernelProcessState kernel;
    CountingSink sink;
};

// The paths are looked up at the time of the call, so the simulated machine must exist first.
// Intent and snapshot carry the same revision, 3, so the snapshot describes that intent as already
// applied.
void write_bench_state(bool connected) {
    auto paths = runtime_state_store::runtime_state_paths().value();
    std::filesystem::create_directories(paths.dir);
    runtime_state::RuntimeIntentV2 intent;
    intent.revision = 3;
    intent.desired_running = connected;
    intent.active_node_id = "node-0";
    intent.updated_at = "2025-03-04T05:06:07+00:00";
    runtime_state::RuntimeSnapshotV2 snapshot;
    snapshot.applied_intent_revision = 3;
    snapshot.runtime_status = connected ? runtime_state::RuntimeStatus::Connected : runtime_state::RuntimeStatus::Off;
    snapshot.session_active = connected;
    snapshot.updated_at = "2025-03-04T05:06:07+00:00";
    // Truncation replaces an older file, and the temporary stream closes it at the end of the
    // statement, so both files are complete when the function returns.
    std::ofstream(paths.intent, std::ios::binary | std::ios::trunc) << intent.to_file_text();
    std::ofstream(paths.snapshot, std::ios::binary | std::ios::trunc) << snapshot.to_file_text();
}

// The order is machine, state files, host, thread: the files must be in place before the emitter
// starts. Destruction runs the other way, so the host goes before the machine.
void measure_emitter_cpu(bool connected, int seconds) {
    testing::TempMachine machine;
    write_bench_state(connected);
    BenchEmitterHost host;
    // This clock covers the whole process. The figure stands for the emitter because the measuring
    // thread spends the stretch asleep or waiting in join.
    const std::clock_t cpu_before = std::clock();
    std::thread emitter([&] { runtime_state_emitter::run_runtime_state_emitter(host, system_clock(), real_sleeper()); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    host.open = false;
    // After the join the emitter no longer runs, so the byte count can be read below without a
    // lock. Until then the host must stay alive, as the thread holds a reference to it.
    emitter.join();
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
    // Dividing by 10 times the seconds turns milliseconds into a percentage: 30 ms over 60 s is 30
    // / 600 = 0.05 %.
    std::printf("emitter %-9s over %d s: %.1f ms of processor time (%.4f %% of one core), %zu bytes emitted\n",
                connected ? "connected" : "off", seconds, cpu_ms, cpu_ms / (10.0 * seconds), host.sink.bytes);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        // 18 is the length of the prefix, so the number starts right after the equals sign. If the
        // option is repeated, the last one wins; text that is not a number reads as 0, which skips
        // the emitter measurement.
        if (std::strncmp(argv[i], "--emitter-seconds=", 18) == 0) seconds = std::atoi(argv[i] + 18);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (seconds > 0) {
        // The two states run one after the other, each on a machine of its own, so the default of
        // 60 s takes about two minutes.
        measure_emitter_cpu(false, seconds);
        measure_emitter_cpu(true, seconds);
    }
    return 0;
}
