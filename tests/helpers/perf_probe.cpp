// A process that plays a role with the performance capture, as the GUI and the
// runtime host do: it decides the capture from its environment, times a few
// operations, records one event and flushes at its end. It prints "on" or
// "off" (whether the capture started) so tests can tell the two apart.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "foundation/perf/capture.h"

using namespace pyrrox::perf;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto role = parse_process_role(argv[1]);
    if (!role) return 2;

    PerformanceCapture* capture = init_performance_capture(*role);
    // The decision is taken once: asking again, even for another role, changes nothing.
    if (init_performance_capture(ProcessRole::RuntimeHost) != capture) return 3;
    std::printf("%s\n", capture != nullptr ? "on" : "off");

    record_perf_counter_success(start_perf_timer(CounterSlot::RouteTableQuery));
    record_perf_counter_success(start_perf_timer(CounterSlot::RouteTableQuery));
    record_perf_counter_failure(start_perf_timer(CounterSlot::WfpEngineOpen));
    add_child_outstanding();

    if (capture != nullptr) {
        // An event that starts with the capture and lasts 2 ms, recorded well
        // before the flush, so it lies inside the counter window.
        TimestampRange range = timestamp_after_elapsed(capture->wall_started(), Elapsed{0, 2'000'000});
        PerformanceEvent event;
        event.event_id = "probe-event-1";
        event.operation_id = "probe-operation";
        event.process_role = *role;
        event.category = "probe";
        event.stage = "work";
        event.started_at = range.started_at;
        event.finished_at = range.finished_at;
        event.duration_ms = range.duration_ms;
        event.intent_revision = 7;
        event.outcome = EventOutcome::Success;
        event.metadata = {{"step", "one"}};
        record_performance_event(std::move(event));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    flush_performance_capture();
    flush_performance_capture();  // a second flush does nothing
    return 0;
}
