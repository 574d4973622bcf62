// The stop's observation evidence on a temporary machine: the exchange worker
// answering in time, one held past the 600 ms wait on the test's clock (the
// flag it holds refusing a second collection), one that cannot start, the
// scope refusals, and the traffic observer's ring read once or found busy.
#include "services/diagnostics/manual_control/stop_evidence.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

namespace md = manual_diagnostics;
using Json = ::pyrrox::json::Value;
using routing_observer::exchange_collection_flag;

// A scope is the report id together with the start time. The ring test relies on both parts
// counting: its other scope has the same id and starts one second later.
const md::ManualDiagnosticBinding kScope{"20250304-050607-42", "2025-03-04T05:06:07+00:00"};

md::ManualDiagnosticsState state_of(const md::ManualDiagnosticBinding& scope) {
    md::ManualDiagnosticsState state;
    state.active = true;
    state.report_id = scope.report_id;
    state.started_at = scope.started_at;
    return state;
}

// An entry with no binding belongs to no scope. The sequence number is there to recognise the
// entry in the evidence.
traffic_stats::TrafficObservationRingEntry entry(std::optional<md::ManualDiagnosticBinding> binding, int sequence) {
    return {std::move(binding), Json{{"sequence", sequence}}};
}

class StopEvidence : public ::testing::Test {
protected:
    // inline_body runs the collection before the start returns, so its answer is ready at once.
    // thread runs it beside the stop, and refuse fails without running it.
    enum class Start { inline_body, thread, refuse };

    // The flag outlives the fixture, so it is cleared on both sides of a test. A value left at 1
    // would make the next collection be refused.
    StopEvidence() { exchange_collection_flag().store(0); }
    ~StopEvidence() override {
        // The release comes before the joins, because a worker still held in its probe would never
        // end.
        release_probe();
        for (auto& thread : threads) thread.join();
        exchange_collection_flag().store(0);
    }

    StopEvidenceServices services() {
        routing_observer::ExchangeCollectionOps ops;
        // The worker has a clock of its own, so its sleeps do not move the clock on which the stop
        // counts its wait.
        ops.clock = &worker_time;
        ops.sleeper = &worker_time;
        ops.probe_runtime_host = [this]() -> Result<std::optional<std::uint32_t>> {
            // Blocks only until the promise is kept. After that the shared future stays ready and
            // each later probe passes straight through.
            if (hold_probe) released.wait();
            return std::optional<std::uint32_t>{};
        };
        return StopEvidenceServices{
            time,
            time,
            [this] { ++exchange_spawns; },
            [this](std::function<void()> body) -> Result<void> {
                // Counted before the refusal, so this is the number of attempts and not of workers
                // that ran.
                ++collection_starts;
                if (start == Start::refuse) return fail("Resource temporarily unavailable", 11);
                if (start == Start::inline_body) {
                    body();
                } else {
                    threads.emplace_back(std::move(body));
                }
                return success();
            },
            ops,
            observer,
            [this] { return binding; },
        };
    }

    void release_probe() {
        // A promise can be set only once and throws the second time. The guard lets both a test
        // and the destructor call this.
        if (!probe_released) released_promise.set_value();
        probe_released = true;
    }
    void join_workers() {
        for (auto& thread : threads) thread.join();
        // Joined threads are dropped from the list, since the destructor would otherwise join them
        // again, which throws.
        threads.clear();
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    testing::FakeTime worker_time;  // the collection's own passes
    traffic_stats::TrafficObserver observer{time};
    std::optional<md::ManualDiagnosticBinding> binding = kScope;
    Start start = Start::inline_body;
    bool hold_probe = false;
    std::promise<void> released_promise;
    // Must stay below released_promise, as its initialiser takes the future from it.
    std::shared_future<void> released = released_promise.get_future().share();
    bool probe_released = false;
    std::vector<std::thread> threads;
    int exchange_spawns = 0;
    int collection_starts = 0;
};

TEST_F(StopEvidence, AnExchangeAnsweringInTimeIsAttachedWithTheObserver) {
    Json summaries = Json::object();
    attach_stop_observation_evidence(kScope.report_id, state_of(kScope), summaries, services());
    const Json& exchange = summaries.at("routingControlObservations");
    EXPECT_EQ(exchange.at("schema"), "program-routing-exchange-v1");
    // Limited summaries carry a reason, so its absence shows that the collection completed.
    EXPECT_FALSE(exchange.contains("reason")) << exchange.dump();
    EXPECT_EQ(summaries.at("trafficObserver").at("scope"), "current_process_only");
    EXPECT_EQ(exchange_spawns, 1);
    EXPECT_EQ(exchange_collection_flag().load(), 0);
}

TEST_F(StopEvidence, ASlowExchangeIsPendingAndItsFlagRefusesASecondCollectionUntilItEnds) {
    start = Start::thread;
    hold_probe = true;
    Json first = Json::object();
    attach_stop_observation_evidence(kScope.report_id, state_of(kScope), first, services());
    EXPECT_EQ(first.at("routingControlObservations"),
              routing_observer::build_limited_exchange_summary(kCollectionWorkerPending));
    EXPECT_TRUE(first.contains("trafficObserver"));
    // The stop has given up waiting, but the worker still runs and keeps the flag at 1.
    EXPECT_EQ(exchange_collection_flag().load(), 1);

    Json second = Json::object();
    attach_stop_observation_evidence(kScope.report_id, state_of(kScope), second, services());
    EXPECT_EQ(second.at("routingControlObservations"),
              routing_observer::build_limited_exchange_summary(kPreviousCollectionPending));
    // Still 1: the second collection was refused by the flag before any worker was started.
    EXPECT_EQ(collection_starts, 1);

    // Once the worker ended (its late summary discarded), a new collection runs.
    release_probe();
    // Joining first makes sure the worker has finished, so the flag read next is the one it gave
    // back itself.
    join_workers();
    EXPECT_EQ(exchange_collection_flag().load(), 0);
    // hold_probe is still true, but the release has already happened, so this inline run does not
    // block.
    start = Start::inline_body;
    Json third = Json::object();
    attach_stop_observation_evidence(kScope.report_id, state_of(kScope), third, services());
    EXPECT_FALSE(third.at("routingControlObservations").contains("reason"));
    EXPECT_EQ(collection_starts, 2);
}

TEST_F(StopEvidence, AWorkerThatCannotStartIsUnavailableAndGivesTheFlagBack) {
    start = Start::refuse;
    Json summaries = Json::object();
    attach_stop_observation_evidence(kScope.report_id, state_of(kScope), summaries, services());
    EXPECT_EQ(summaries.at("routingControlObservations"),
              routing_observer::build_limited_exchange_summary(kCollectionWorkerUnavailable));
    // No worker ran to clear the flag, so the stop has to do it when the start fails.
    EXPECT_EQ(exchange_collection_flag().load(), 0);
}

TEST_F(StopEvidence, AStateThatNamesNoValidScopeOfTheReportAddsNothing) {
    struct Case {
        std::optional<std::string> report_id;
        std::optional<std::string> started_at;
        std::string asked;
    };
    // In order: no id, no start time, a start that is no date, one made too long by 64 zeros, an
    // id with path characters although it equals the one asked for, and a valid scope ending in 42
    // when 43 is asked for.
    const Case cases[] = {
        {std::nullopt, kScope.started_at, kScope.report_id},
        {kScope.report_id, std::nullopt, kScope.report_id},
        {kScope.report_id, "yesterday", kScope.report_id},
        {kScope.report_id, kScope.started_at + std::string(64, '0'), kScope.report_id},
        {"../x", kScope.started_at, "../x"},
        {kScope.report_id, kScope.started_at, "20250304-050607-43"},
    };
    for (const Case& c : cases) {
        md::ManualDiagnosticsState state;
        state.report_id = c.report_id;
        state.started_at = c.started_at;
        Json summaries{{"runtime", 1}};
        attach_stop_observation_evidence(c.asked, state, summaries, services());
        EXPECT_EQ(summaries, (Json{{"runtime", 1}})) << c.asked << " " << c.started_at.value_or("-");
    }
    // Each case was turned away before a worker was started, not after its answer came.
    EXPECT_EQ(collection_starts, 0);

    // Summaries that are no object take neither member, and the worker still ran.
    Json not_object = Json::array();
    attach_stop_observation_evidence(kScope.report_id, state_of(kScope), not_object, services());
    EXPECT_EQ(not_object, Json::array());
    EXPECT_EQ(collection_starts, 1);
}

TEST_F(StopEvidence, TheRingGivesOnlyTheCurrentScopesEntriesOldestFirst) {
    const md::ManualDiagnosticBinding other{kScope.report_id, "2025-03-04T05:06:08+00:00"};
    {
        // The guard ends with this block. The evidence does not wait for a held ring, so keeping
        // the lock would make it report the ring as unavailable.
        auto guard = observer.ring().mutex.lock();
        observer.ring().entries = {entry(kScope, 1), entry(other, 2), entry(std::nullopt, 3), entry(kScope, 4)};
    }
    observer.submit({});  // not started: counted
    observer.submit({});

    const Json bound = build_traffic_observer_evidence(observer, kScope);
    EXPECT_EQ(bound.size(), 20u);
    // Entries 1 and 4 carry the scope and keep their order. Entry 2 has another start time and
    // entry 3 no binding, which makes the 2 counted outside.
    EXPECT_EQ(bound.at("events"), (Json{Json{{"sequence", 1}}, Json{{"sequence", 4}}}));
    EXPECT_EQ(bound.at("eventsOutsideScope"), 2);
    EXPECT_EQ(bound.at("ringAvailable"), true);
    EXPECT_EQ(bound.at("ringScopeBound"), true);
    EXPECT_EQ(bound.at("notStarted"), 2);
    EXPECT_EQ(bound.at("pending"), 0);

    const Json unbound = build_traffic_observer_evidence(observer, std::nullopt);
    EXPECT_EQ(unbound.at("events"), Json::array());
    // Without a scope nothing matches, not even entry 3, which has no binding either, so all 4
    // count as outside.
    EXPECT_EQ(unbound.at("eventsOutsideScope"), 4);
    EXPECT_EQ(unbound.at("ringScopeBound"), false);
}

TEST_F(StopEvidence, ABusyRingIsNotWaitedForAndTheCountersStillCome) {
    {
        auto guard = observer.ring().mutex.lock();
        observer.ring().entries = {entry(kScope, 1)};
    }
    observer.submit({});
    Json busy;
    {
        auto held = observer.ring().mutex.lock();
        // The read runs on a second thread while this one holds the ring. The join sits inside the
        // block on purpose: a read that waited for the lock would hang here.
        std::thread reader([&] { busy = build_traffic_observer_evidence(observer, kScope); });
        reader.join();
    }
    EXPECT_EQ(busy.at("ringAvailable"), false);
    EXPECT_EQ(busy.at("events"), Json::array());
    // The ring does hold an entry, but what was not read is not counted. The submit made before
    // still shows in notStarted.
    EXPECT_EQ(busy.at("eventsOutsideScope"), 0);
    EXPECT_EQ(busy.at("notStarted"), 1);
}

}  // namespace
}  // namespace pyrrox::diagnostic_manual_control
