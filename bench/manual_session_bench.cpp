// One event persisted into a manual diagnostics session of 100, 1,000 and
// 4,000 events (the lock file, the read and merge of every copy, the push and
// the write of every copy), the same into 1,000 events with an address the
// recording learns in each event (against the plain persist), and one live routing sample recorded for its
// report into the same sessions (the same steps, with the ownership test's
// read of the kernel state and the replacement of the held sample), beside one
// read, parse and write of the same file alone. The session is laid down afresh (untimed) every ten events, its
// cached copy with it. Runs on a
// temporary simulated machine, whose roaming and common folders both keep a copy.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_ratio.h"

#include "foundation/atomic_file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/machine_store.h"
#include "services/diagnostics/live_capture/capture_ownership.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/recording/manual_diagnostics/bound_recording.h"
#include "services/state/startup_recovery/data_dir.h"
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

// The session laid down as `base` again, untimed. The cache would carry
// earlier runs' events (another session of the same report id) into every
// merge, so it goes too.
void lay_down_afresh(benchmark::State& state, const ManualDiagnosticSession& base) {
    state.PauseTiming();
    if (!store::write_manual_diagnostic_session(base, false)) throw std::runtime_error("not written");
    {
        auto recorder = store::process_session_state().recorder.lock();
        store::process_session_state().cache.reset();
    }
    state.ResumeTiming();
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
            lay_down_afresh(state, base);
            since_refill = 0;
        }
        if (!store::persist_manual_diagnostic_event(event)) throw std::runtime_error("not persisted");
        ++since_refill;
    }
    std::filesystem::remove_all(root);
}

// One event recorded into a session of `events` events, each naming an
// address the recording has not learned yet (as a node-connect state does):
// the event is built (learning the address) and persisted, and what the
// stored events must lose is only that address. A fixed hundred appends, so
// every run learns the same hundred addresses.
void BM_PersistLearningEvent(benchmark::State& state) {
    const auto root = bench_machine();
    const ManualDiagnosticSession base = session_of(static_cast<std::size_t>(state.range(0)));
    constexpr int kRefill = 10;
    int since_refill = kRefill;
    int learned = 0;
    for (auto _ : state) {
        if (since_refill == kRefill) {
            lay_down_afresh(state, base);
            since_refill = 0;
        }
        ++learned;
        const std::string address = "10.20." + std::to_string(learned / 250) + "." + std::to_string(learned % 250 + 1);
        auto event = store::build_manual_diagnostic_event(
            "kernel.node_connect", "node connect state",
            json::Value{{"nodeConnectState", json::Value{{"pinnedEndpointIp", address}, {"stage", "connected"}}}});
        if (!store::persist_manual_diagnostic_event(std::move(event))) throw std::runtime_error("not persisted");
        ++since_refill;
    }
    std::filesystem::remove_all(root);
}

// The kernel diagnostic log state of this process's manual capture `capture`
// of the bench session's report.
void write_owned_capture_state(const std::string& report_id, const std::string& capture) {
    kernel_live_capture::KernelDiagnosticLogState state;
    state.started_at = "2025-03-04T05:06:07+00:00";
    state.reason = "manual-diagnostics";
    state.owner_pid = platform::current_process_id();
    state.owner_instance_id = kernel_live_capture::process_instance_id().value();
    state.manual_report_id = report_id;
    state.live_capture_id = capture;
    const auto folder = startup_recovery::sing_box_data_dir().value();
    if (!write_file_atomically(folder / kernel_live_capture::kStateFileName,
                               kernel_live_capture::kernel_diagnostic_state_text(state))) {
        throw std::runtime_error("no kernel state");
    }
}

// A live sample of 24 observation rows, of revision `revision`.
json::Value live_sample(std::uint64_t revision) {
    json::Value flows = json::Value::array();
    for (int i = 0; i < 24; ++i) {
        flows.push_back(json::Value{{"connectionHash", std::string(64, 'a' + i % 6)},
                                    {"outbound", "proxy"},
                                    {"inbound", "tun-in"},
                                    {"targetLabel", "video-site"},
                                    {"uploadBytes", 1024 * i},
                                    {"downloadBytes", 65536 * i}});
    }
    return json::Value{{"schema", "manual-routing-observation-v1"},
                       {"captureId", std::string(32, 'c')},
                       {"sampleRevision", revision},
                       {"status", "running"},
                       {"captured", true},
                       {"flows", flows}};
}

void BM_RecordLiveSample(benchmark::State& state) {
    const auto root = bench_machine();
    const ManualDiagnosticSession base = session_of(static_cast<std::size_t>(state.range(0)));
    manual_diagnostics::install_capture_ownership_test(
        &diagnostic_live_capture::is_kernel_capture_owned_by_manual_session);
    write_owned_capture_state(base.report_id, std::string(32, 'c'));
    constexpr int kRefill = 10;
    int since_refill = kRefill;
    std::uint64_t revision = 0;
    for (auto _ : state) {
        if (since_refill == kRefill) {
            lay_down_afresh(state, base);
            since_refill = 0;
        }
        auto recorded = store::record_manual_routing_live_event(
            base.report_id, "", "manual.routing.live",
            "Official core live routing observations (bounded, forward only)", live_sample(++revision));
        if (!recorded || !*recorded) throw std::runtime_error("not recorded");
        ++since_refill;
    }
    manual_diagnostics::install_capture_ownership_test(nullptr);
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
BENCHMARK(BM_PersistLearningEvent)->Arg(1000)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordLiveSample)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadParseWriteOnce)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::manual_diagnostics

int main(int argc, char** argv) {
    std::vector<pyrrox::bench::Ratio> ratios;
    for (const char* events : {"100", "1000", "4000"}) {
        const std::string read_once = std::string("BM_ReadParseWriteOnce/") + events;
        ratios.push_back({std::string("persist, ") + events + " events", std::string("BM_PersistOneEvent/") + events,
                          read_once, 4});
        ratios.push_back({std::string("live sample, ") + events + " events",
                          std::string("BM_RecordLiveSample/") + events, std::string("BM_PersistOneEvent/") + events,
                          1.5});
    }
    ratios.push_back({"persist learning a new address, 1000 events", "BM_PersistLearningEvent/1000",
                      "BM_PersistOneEvent/1000", 1.5});
    return pyrrox::bench::run_with_ratios(argc, argv, ratios);
}
