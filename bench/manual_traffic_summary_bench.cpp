// The traffic summary of a session of 4,000 traffic events as the traffic
// observer records them (its details through the event redaction; a
// "traffic.session_reset" every 500 events, one sampler instance), beside one
// deep copy of the same events' details.
#include <benchmark/benchmark.h>

#include "foundation/timestamp.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/traffic_summary.h"
#include "services/runtime/traffic_stats/traffic_observation.h"

namespace pyrrox::manual_diagnostics {
namespace {

// Resets fall on indexes 0, 500 and so on up to 3500, so the list holds 8 resets and 3992
// snapshots.
constexpr std::size_t kEvents = 4000;
constexpr std::size_t kResetEvery = 500;

std::vector<ManualDiagnosticEvent> traffic_events() {
    std::vector<ManualDiagnosticEvent> events;
    // The same second as the timestamp in the binding below. Event i is stamped 2 * i seconds
    // later, so the last one lies 7998 seconds after it.
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1741064767));
    std::uint64_t generation = 1;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kEvents; ++i) {
        traffic_stats::QueuedTrafficObservation queued;
        queued.sequence = i;
        queued.enqueued_at = timestamp::format_record_time(start + std::chrono::seconds(2 * i));
        queued.binding = ManualDiagnosticBinding{"20250304050607-4242", "2025-03-04T05:06:07+00:00"};
        std::string_view key = kTrafficSnapshotKey;
        // Index 0 counts as a reset too, so no snapshot comes before the first reset.
        if (i % kResetEvery == 0) {
            key = kTrafficSessionResetKey;
            queued.observation.kind = "session_reset";
            queued.observation.code = "connect_completed";
            // The increment comes first, so the opening reset already carries generation 2; the
            // snapshots after it repeat that number, and the last stretch carries 9.
            queued.observation.sampler_generation = ++generation;
            // Totals grow only within one generation: the snapshot at index 501 starts again at
            // 65536 + 501 = 66037, far below the one at 499.
            total = 0;
        } else {
            // Adding i makes every step differ: index 1 gives 65537, index 2 gives 131075.
            total += 65536 + i;
            traffic_stats::TrafficObservationSample sample;
            sample.label = "32.0 KB/s";
            sample.down_rate = 32768.5;
            sample.up_rate = 1024;
            sample.down_total = total;
            sample.up_total = total / 16;
            sample.source = "singBoxStats";
            sample.sampled_at = queued.enqueued_at;
            sample.sample_age_ms = 12;
            sample.rate_state = "measured";
            sample.sampler_generation = generation;
            queued.observation.kind = "snapshot";
            queued.observation.code = "snapshot_read";
            queued.observation.sampler_generation = generation;
            queued.observation.snapshot = sample;
        }
        events.push_back(store::build_manual_diagnostic_event(key, "Bounded traffic observation",
                                                              traffic_stats::build_traffic_observation_details(queued)));
    }
    return events;
}

void BM_SummarizeManualTraffic(benchmark::State& state) {
    // Built before the loop, so making the events is not timed.
    const auto events = traffic_events();
    for (auto _ : state) {
        const json::Value summary = summarize_manual_traffic(events);
        benchmark::DoNotOptimize(&summary);
    }
    // Each timed summary dies with its iteration, so one more is made, untimed, to fill the
    // counters.
    const json::Value summary = summarize_manual_traffic(events);
    state.counters["validIntervals"] = summary["validIntervalCount"].get<double>();
    state.counters["crossSession"] = summary["crossSessionIntervalCount"].get<double>();
}

void BM_DeepCopyOfDetails(benchmark::State& state) {
    const auto events = traffic_events();
    json::Value details = json::Value::array();
    for (const auto& event : events) details.push_back(event.details);
    for (auto _ : state) {
        // The copy is also destroyed within the iteration, so releasing it is part of the time, as
        // it is for the summary above.
        json::Value copy = details;
        benchmark::DoNotOptimize(&copy);
    }
}

BENCHMARK(BM_SummarizeManualTraffic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepCopyOfDetails)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pyrrox::manual_diagnostics

BENCHMARK_MAIN();
