// The stop of a manual session of 100 and 4,000 events on a simulated machine,
// through the standard readers (runtime snapshot, native and residue
// snapshots, kernel configuration, traffic, the kernel diagnostic log
// capture started for it, attempt trace, session trace, cache-clear
// evidence, the routing exchange with no producer answering), from the call
// to the answer; beside the finish alone (no stop-time evidence), the
// finish's own render and write of the same session (both final reports
// written once), and the summaries' own readers called one after another.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_machine.h"
#include "bench_ratio.h"

#include "foundation/atomic_file.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/diagnostics/kernel_capture/capture_start_finish.h"
#include "services/diagnostics/manual_control/session_stop.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/recording/manual_diagnostics/event_log.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/recording/manual_diagnostics/session_finish.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/manual_diagnostics/text_report.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

namespace md = manual_diagnostics;
namespace store = manual_diagnostics::store;

struct Machine {
    bench::BenchMachine machine;
    runtime_state::SharedState shared{runtime_state::RuntimeView{}};
    kernel_process::KernelProcessState kernel;
    Machine() { store::install_report_details_normalizer(diagnostic_evidence::normalize_diagnostic_record); }
};

Machine& machine() {
    static Machine m;
    return m;
}

md::ManualDiagnosticSession session_of(std::size_t events, int round) {
    md::ManualDiagnosticSession session;
    session.report_id = "20250304050607-" + std::to_string(1000 + round);
    session.started_at = "2025-03-04T05:06:07+00:00";
    session.report_path = (*md::report_folder() / md::in_progress_report_name(session.report_id)).string();
    for (std::size_t i = 0; i < events; ++i) {
        json::Value details{{"sequence", i},
                            {"runtimeStatus", "connected"},
                            {"nodeConnectState", {{"domain", "edge.example.net"}, {"pinnedEndpointIp", "203.0.113.7"}}},
                            {"downTotal", 65536 * i},
                            {"note", std::string(120, 'n')}};
        session.events.push_back(store::build_manual_diagnostic_event(i % 2 ? "runtime.snapshot" : "traffic.snapshot",
                                                                      "Bounded event", details));
    }
    return session;
}

// A recording as its start leaves it: written, cached, flagged, its kernel
// diagnostic log capture running.
void record(const md::ManualDiagnosticSession& session) {
    auto& state = store::process_session_state();
    {
        auto recorder = state.recorder.lock();
        (void)store::with_session_transaction(real_sleeper(),
                                              [&] { return store::write_manual_diagnostic_session(session, true); });
        state.cache = session;
        state.active.store(true);
    }
    operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running = true;
    (void)diagnostic_kernel_capture::start_kernel_diagnostic_capture("manual-diagnostics");
}

void BM_StopManualDiagnostics(benchmark::State& state) {
    Machine& m = machine();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        record(session_of(static_cast<std::size_t>(state.range(0)), ++round));
        state.ResumeTiming();
        auto stopped = stop_manual_diagnostics_worker(standard_stop_services(m.shared, m.kernel));
        if (!stopped) {
            state.SkipWithError(stopped.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(stopped);
    }
}
BENCHMARK(BM_StopManualDiagnostics)->Arg(100)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The finish alone, without the stop-time evidence (whose exchange wait is
// bounded by 600 ms), over the same session.
void BM_FinishWithoutEvidence(benchmark::State& state) {
    machine();
    int round = 5000;
    for (auto _ : state) {
        state.PauseTiming();
        const auto session = session_of(static_cast<std::size_t>(state.range(0)), ++round);
        record(session);
        state.ResumeTiming();
        auto finished = store::finish_manual_diagnostic_session(session.report_id, json::Value::object(),
                                                                store::FinishServices{system_clock(), real_sleeper(), {}});
        if (!finished) {
            state.SkipWithError(finished.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_FinishWithoutEvidence)->Arg(100)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the finish itself must do under its locks: both reports rendered and written.
void BM_FinishRenderAndWrite(benchmark::State& state) {
    machine();
    const md::ManualDiagnosticSession session = session_of(static_cast<std::size_t>(state.range(0)), 0);
    const auto folder = *md::manual_diagnostic_report_directory();
    const auto normalizer = store::installed_report_details_normalizer();
    for (auto _ : state) {
        const std::string ended = "2025-03-04T06:00:00+00:00";
        (void)write_file_atomically(folder / store::final_report_name(session.report_id),
                                    md::render_manual_diagnostics_report(session, ended, *normalizer));
        (void)write_file_atomically(folder / store::final_event_log_name(session.report_id),
                                    md::build_manual_diagnostic_event_log(session, ended, *normalizer));
    }
}
BENCHMARK(BM_FinishRenderAndWrite)->Arg(100)->Arg(4000)->Unit(benchmark::kMillisecond);

// The summaries' own readers, one after another (no session recording, so
// the runtime context's events are not written).
void BM_StopSummaryReaders(benchmark::State& state) {
    Machine& m = machine();
    const StopServices services = standard_stop_services(m.shared, m.kernel);
    for (auto _ : state) {
        json::Value runtime = services.runtime_snapshot();
        auto [context, fallback] = services.select_runtime_context(runtime);
        json::Value native = services.native_snapshot();
        benchmark::DoNotOptimize(services.residue_snapshot(services.resource_dir(), native));
        benchmark::DoNotOptimize(services.kernel_config_summary());
        benchmark::DoNotOptimize(services.traffic_snapshot());
        (void)diagnostic_kernel_capture::start_kernel_diagnostic_capture("manual-diagnostics");
        auto logs = services.finish_capture(kStopCaptureReason);
        const json::Value report = logs ? *logs : json::Value::object();
        benchmark::DoNotOptimize(services.media_summary(report));
        benchmark::DoNotOptimize(services.attempt_trace());
        benchmark::DoNotOptimize(services.traffic_target_dns(context, report, fallback));
        benchmark::DoNotOptimize(services.session_trace());
        benchmark::DoNotOptimize(services.cache_clear_evidence());
    }
}
BENCHMARK(BM_StopSummaryReaders)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace pyrrox::diagnostic_manual_control

// The finish alone against its own render and write, the stop against the
// finish and the readers.
int main(int argc, char** argv) {
    std::vector<pyrrox::bench::Ratio> ratios;
    for (const char* events : {"100", "4000"}) {
        ratios.push_back({std::string("finish / its render and write, ") + events + " events",
                          std::string("BM_FinishWithoutEvidence/") + events,
                          std::string("BM_FinishRenderAndWrite/") + events, 2});
    }
    return pyrrox::bench::run_with_ratios(argc, argv, ratios);
}
