#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_time.h"
#include "services/diagnostics/one_click/diagnostic_timeline.h"

namespace pyrrox::one_click {
namespace diagnostic_timeline_test {

using namespace std::chrono_literals;
using json::Value;
using pyrrox::testing::FakeTime;

// A clock that moves on by a fixed step at every reading, so that each figure
// shows which reading it came from.
class SteppingClock final : public Clock {
public:
    SteppingClock(std::chrono::steady_clock::time_point first, std::chrono::nanoseconds step)
        : next_(first), step_(step) {}
    std::chrono::steady_clock::time_point steady_now() const override {
        const auto now = next_;
        next_ += step_;
        return now;
    }
    std::chrono::system_clock::time_point wall_now() const override { return {}; }

private:
    mutable std::chrono::steady_clock::time_point next_;
    std::chrono::nanoseconds step_;
};

TimelineFigures figures_at(const FakeTime& time, std::chrono::nanoseconds budget, std::chrono::nanoseconds recovery) {
    TimelineFigures figures;
    figures.started = time.steady_now();
    figures.started_at = "2025-03-04T05:06:07+00:00";
    figures.budget = budget;
    figures.recovery = recovery;
    return figures;
}

TEST(CollectionTimeTest, RecoveryIsLeftOutAndTheBudgetIsReachedAtItsEnd) {
    struct Case {
        const char* what;
        std::chrono::nanoseconds wall, recovery, budget;
        std::chrono::nanoseconds elapsed;
        bool reached;
    };
    const std::vector<Case> cases = {
        {"recovery excluded", 50s, 25s, 30s, 25s, false},
        {"spent despite recovery", 40s, 5s, 30s, 35s, true},
        {"exactly the budget counts", 35s, 5s, 30s, 30s, true},
        {"recovery longer than the run: zero", 10s, 20s, 30s, 0s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTime time;
        const auto start = time.steady_now();
        time.advance(c.wall);
        EXPECT_EQ(collection_elapsed(start, c.recovery, time), c.elapsed);
        EXPECT_EQ(collection_budget_reached(start, c.budget, c.recovery, time), c.reached);
    }
    FakeTime time;
    const auto later = time.steady_now() + 5s;
    EXPECT_EQ(collection_elapsed(later, 0s, time), 0s) << "a start after the reading counts as no time passed";
}

TEST(TimelineStepTest, BudgetCasesAndTheStageTheStepRecords) {
    struct Case {
        const char* what;
        std::chrono::nanoseconds wall, recovery;
        std::optional<std::string> earlier_stage;
        std::uint64_t collector_ms, remaining_ms;
        bool timed_out;
        Value stage;
    };
    const std::vector<Case> cases = {
        {"recovery keeps the run inside its budget", 50s, 25s, std::nullopt, 25000, 5000, false, nullptr},
        {"spent: the step records collector", 40s, 5s, std::nullopt, 35000, 0, true, "collector"},
        {"spent: an earlier stage stays", 40s, 5s, "throughput", 35000, 0, true, "throughput"},
        {"the stage of a flag set earlier stays without a new finding", 10s, 0s, "preflight", 10000, 20000, true,
         "preflight"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTime time;
        const TimelineFigures figures = figures_at(time, 30s, c.recovery);
        time.advance(c.wall);
        bool timed_out = c.earlier_stage.has_value();
        std::optional<std::string> stage = c.earlier_stage;
        const Value timeline = run_timeline_step(figures, {timed_out, stage}, time);
        EXPECT_EQ(timeline["collectorMs"], c.collector_ms);
        EXPECT_EQ(timeline["collectionElapsedMs"], c.collector_ms);
        EXPECT_EQ(timeline["remainingBudgetMs"], c.remaining_ms);
        EXPECT_EQ(timeline["wallElapsedMs"], timeline["totalUntilAfterSnapshotMs"]);
        EXPECT_EQ(timeline["recoveryMs"], static_cast<std::uint64_t>(c.recovery / 1ms));
        EXPECT_EQ(timeline["timedOut"], c.timed_out);
        EXPECT_EQ(timeline["timedOutStage"], c.stage);
        EXPECT_EQ(timed_out, c.timed_out);
        EXPECT_EQ(json::or_null(stage), c.stage);
    }
}

TEST(TimelineStepTest, ARunWithoutTemporaryConnectionHoldsItsNullsAndFixedValues) {
    FakeTime time;
    TimelineFigures figures = figures_at(time, 90s, 0s);
    figures.pre_connection_diagnostics_ms = 4321;
    figures.system_takeover_wait = Value{{"status", "skipped"}};
    time.advance(12345678us);
    bool timed_out = false;
    std::optional<std::string> stage;
    const Value timeline = run_timeline_step(figures, {timed_out, stage}, time);
    EXPECT_EQ(timeline, (Value{{"diagnosticStartedAt", "2025-03-04T05:06:07+00:00"},
                               {"totalUntilAfterSnapshotMs", 12345},
                               {"preConnectionDiagnosticsMs", 4321},
                               {"connectCommandMs", nullptr},
                               {"waitForConnectedMs", nullptr},
                               {"waitForConnectedTrace", nullptr},
                               {"systemTakeoverWaitMs", nullptr},
                               {"systemTakeoverWaitStatus", "skipped"},
                               {"disconnectCommandMs", nullptr},
                               {"waitForOffMs", nullptr},
                               {"waitForOffTrace", nullptr},
                               {"budgetMs", 90000},
                               {"collectionBudgetMs", 90000},
                               {"recoveryBudgetMs", 45000},
                               {"recoveryRunsOutsideCollectionBudget", true},
                               {"recoveryMs", 0},
                               {"collectorMs", 12345},
                               {"collectionElapsedMs", 12345},
                               {"wallElapsedMs", 12345},
                               {"timedOut", false},
                               {"timedOutStage", nullptr},
                               {"remainingBudgetMs", 77654}}));
    EXPECT_EQ(timeline.size(), 22u);
}

TEST(TimelineStepTest, TheMeasuredPhasesAndTheTakeoverRecordAreCarried) {
    FakeTime time;
    TimelineFigures figures = figures_at(time, 30s, 3s);
    figures.connect_command_ms = 1200;
    figures.wait_for_connected_ms = 800;
    figures.wait_for_connected_trace = Value::array({Value{{"elapsedMs", 0}}});
    figures.system_takeover_wait = Value{{"status", "ready"}, {"elapsedMs", 640}};
    figures.disconnect_command_ms = 300;
    figures.wait_for_off_ms = 2500;
    figures.wait_for_off_trace = Value::array({Value{{"elapsedMs", 500}}});
    time.advance(20s);
    bool timed_out = false;
    std::optional<std::string> stage;
    const Value timeline = run_timeline_step(figures, {timed_out, stage}, time);
    EXPECT_EQ(timeline["connectCommandMs"], 1200);
    EXPECT_EQ(timeline["waitForConnectedMs"], 800);
    EXPECT_EQ(timeline["waitForConnectedTrace"], figures.wait_for_connected_trace);
    EXPECT_EQ(timeline["systemTakeoverWaitMs"], 640);
    EXPECT_EQ(timeline["systemTakeoverWaitStatus"], "ready");
    EXPECT_EQ(timeline["disconnectCommandMs"], 300);
    EXPECT_EQ(timeline["waitForOffMs"], 2500);
    EXPECT_EQ(timeline["waitForOffTrace"], figures.wait_for_off_trace);
    EXPECT_EQ(timeline["recoveryMs"], 3000);
    EXPECT_EQ(timeline["collectorMs"], 17000);
}

TEST(TimelineStepTest, EachFigureComesFromItsOwnReadingInOrder) {
    // Readings at 29 s, 30 s and 31 s after the start: the wall time is the
    // first, the collection time the second; the budget test, made on the
    // third, finds the budget spent.
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    SteppingClock clock(start + 29s, 1s);
    TimelineFigures figures;
    figures.started = start;
    figures.budget = 31s;
    bool timed_out = false;
    std::optional<std::string> stage;
    const Value timeline = run_timeline_step(figures, {timed_out, stage}, clock);
    EXPECT_EQ(timeline["wallElapsedMs"], 29000);
    EXPECT_EQ(timeline["collectorMs"], 30000);
    EXPECT_EQ(timeline["timedOut"], true);
    EXPECT_EQ(timeline["timedOutStage"], "collector");
}

}  // namespace diagnostic_timeline_test
}  // namespace pyrrox::one_click
