#include "services/diagnostics/one_click/diagnostic_timeline.h"

#include "services/diagnostics/throughput/probe_evidence.h"

namespace pyrrox::one_click {

namespace {

using diagnostic_throughput::whole_ms;

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start, const Clock& clock) {
    const auto now = clock.steady_now();
    return now > start ? std::chrono::nanoseconds{now - start} : std::chrono::nanoseconds{0};
}

}  // namespace

std::chrono::nanoseconds collection_elapsed(std::chrono::steady_clock::time_point start,
                                            std::chrono::nanoseconds recovery, const Clock& clock) {
    const auto wall = since(start, clock);
    return wall > recovery ? wall - recovery : std::chrono::nanoseconds{0};
}

bool collection_budget_reached(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds budget,
                               std::chrono::nanoseconds recovery, const Clock& clock) {
    return collection_elapsed(start, recovery, clock) >= budget;
}

json::Value run_timeline_step(const TimelineFigures& figures, TimedOutMark mark, const Clock& clock) {
    const std::uint64_t wall_ms = whole_ms(since(figures.started, clock));
    const auto collected = collection_elapsed(figures.started, figures.recovery, clock);
    const bool reached = collection_budget_reached(figures.started, figures.budget, figures.recovery, clock);
    if (reached) {
        mark.timed_out = true;
        if (!mark.stage) mark.stage = kCollectorStage;
    }
    const std::uint64_t collector_ms = whole_ms(collected);
    const std::uint64_t budget_ms = whole_ms(figures.budget);
    const std::uint64_t remaining_ms = whole_ms(figures.budget - collected);
    return json::Value{
        {"diagnosticStartedAt", figures.started_at},
        {"totalUntilAfterSnapshotMs", wall_ms},
        {"preConnectionDiagnosticsMs", figures.pre_connection_diagnostics_ms},
        {"connectCommandMs", json::or_null(figures.connect_command_ms)},
        {"waitForConnectedMs", json::or_null(figures.wait_for_connected_ms)},
        {"waitForConnectedTrace", figures.wait_for_connected_trace},
        {"systemTakeoverWaitMs", json::member_or_null(figures.system_takeover_wait, "elapsedMs")},
        {"systemTakeoverWaitStatus", json::member_or_null(figures.system_takeover_wait, "status")},
        {"disconnectCommandMs", json::or_null(figures.disconnect_command_ms)},
        {"waitForOffMs", json::or_null(figures.wait_for_off_ms)},
        {"waitForOffTrace", figures.wait_for_off_trace},
        {"budgetMs", budget_ms},
        {"collectionBudgetMs", budget_ms},
        {"recoveryBudgetMs", kRecoveryBudgetMs},
        {"recoveryRunsOutsideCollectionBudget", true},
        {"recoveryMs", whole_ms(figures.recovery)},
        {"collectorMs", collector_ms},
        {"collectionElapsedMs", collector_ms},
        {"wallElapsedMs", wall_ms},
        {"timedOut", mark.timed_out},
        {"timedOutStage", json::or_null(mark.stage)},
        {"remainingBudgetMs", remaining_ms},
    };
}

}  // namespace pyrrox::one_click
