// The observation report built from the observer's counters and history: the
// derived counts, the limited verdict and status for each state the counters
// can be in, each event's attribution against the generation asked for, a
// history held elsewhere or broken, and the last owner observation's reader.
// Each test runs in a process of its own, so the state starts empty.
#include "services/program_routing/observer/routing_observer.h"

#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/program_routing/rules/routing_observer_state.h"

namespace pyrrox::routing_observer {
namespace {

using program_routing::RoutingObservation;
using program_routing::routing_observer_state;

// Fills the process-wide observer state by hand and checks the JSON that
// attribute_observation_report and read_last_owner_observation produce from it. The counters and
// the history are separate inputs: set_counters writes the former, while kept_event builds entries
// that a test places in the history under its lock. No test resets what it leaves behind, so
// expectations such as "waiting" hold only in a fresh process. For the busy cases a second thread
// holds the lock, and two promises keep it held for exactly as long as the read under test takes.
struct Counters {
    std::uint64_t accepted = 0, processed = 0, completed = 0, dropped = 0, evicted = 0, invalid = 0,
                  write_failures = 0, scope_failures = 0;
};

// Assigns all eight counters, so one that a case leaves out returns to zero instead of keeping the
// previous case's value. The history, the scope generation and the remaining counters are left
// alone.
void set_counters(const Counters& c) {
    auto& s = routing_observer_state();
    s.accepted_events = c.accepted;
    s.processed_events = c.processed;
    s.completed_events = c.completed;
    s.dropped_events = c.dropped;
    s.evicted_events = c.evicted;
    s.invalid_codes = c.invalid;
    s.report_write_failures = c.write_failures;
    s.report_scope_failures = c.scope_failures;
}

// Only the sequence and the generation vary between events; the generation is what the report
// compares with the one asked for, and 0 marks an event recorded under no binding.
RoutingObservation kept_event(std::uint64_t sequence, std::uint64_t generation) {
    RoutingObservation o;
    o.sequence = sequence;
    o.producer_pid = 42;
    o.observed_at = "2026-01-05T10:20:30+00:00";
    o.phase = "rule-source";
    o.code = "body-offered";
    o.report_scope_generation = generation;
    return o;
}

TEST(ObservationReport, VerdictAndStatusFollowTheCounters) {
    struct Case {
        const char* what;
        // Passed to the report as an argument rather than kept in the shared state. False is
        // enough to limit the report even when every counter is zero.
        bool writer_started;
        Counters counters;
        bool limited;
        const char* status;
        // Pending is accepted minus completed, queued is accepted minus processed, and in flight
        // is processed minus completed. With 2 accepted, 1 processed and 1 completed that gives 1,
        // 1 and 0. Each difference stops at zero: 1 accepted against 3 completed must give 0, not
        // a wrapped unsigned number.
        std::uint64_t pending, queued, in_flight;
    };
    // Limited takes precedence over the other two statuses: a lone scope failure gives "limited"
    // although nothing was accepted. Otherwise zero accepted events read as "waiting" and finished
    // ones as "collected". Each loss or failure row changes one counter on top of a state that
    // would not be limited, so that counter alone explains the verdict.
    const std::vector<Case> cases = {
        {"nothing yet", true, {}, false, "waiting", 0, 0, 0},
        {"writer not started", false, {}, true, "limited", 0, 0, 0},
        {"one event completed", true, {.accepted = 1, .processed = 1, .completed = 1}, false, "collected", 0, 0, 0},
        {"an event in flight", true, {.accepted = 1, .processed = 1}, true, "limited", 1, 0, 1},
        {"an event queued", true, {.accepted = 2, .processed = 1, .completed = 1}, true, "limited", 1, 1, 0},
        {"counters read out of step", true, {.accepted = 1, .processed = 2, .completed = 3}, false, "collected", 0, 0,
         0},
        {"an event dropped", true, {.accepted = 1, .processed = 1, .completed = 1, .dropped = 1}, true, "limited", 0,
         0, 0},
        {"the 65th event evicted the first", true, {.accepted = 65, .processed = 65, .completed = 65, .evicted = 1},
         true, "limited", 0, 0, 0},
        {"an invalid code", true, {.accepted = 1, .processed = 1, .completed = 1, .invalid = 1}, true, "limited", 0, 0,
         0},
        {"a write failure", true, {.accepted = 1, .processed = 1, .completed = 1, .write_failures = 1}, true,
         "limited", 0, 0, 0},
        {"a scope failure", true, {.scope_failures = 1}, true, "limited", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_counters(c.counters);
        // The history stays empty throughout this loop, so only the counters and the writer flag
        // can move the verdict.
        const json::Value report = attribute_observation_report(c.writer_started, 0);
        EXPECT_EQ(report.at("observationLimited"), c.limited);
        EXPECT_EQ(report.at("status"), c.status);
        EXPECT_EQ(report.at("pendingEvents"), c.pending);
        EXPECT_EQ(report.at("queuedEvents"), c.queued);
        EXPECT_EQ(report.at("inFlightEvents"), c.in_flight);
        // Truncation follows the evicted counter, not the length of the history, which holds no
        // events here.
        EXPECT_EQ(report.at("historyTruncated"), c.counters.evicted > 0);
        EXPECT_EQ(report.at("writerStarted"), c.writer_started);
        EXPECT_EQ(report.at("snapshotContended"), false);
    }
}

TEST(ObservationReport, HoldsEveryKeyAndAttributesEachEvent) {
    auto& s = routing_observer_state();
    // The five values differ from one another, so a report that mixed up two of these counters
    // would fail the checks below.
    s.report_unbound_events = 5;
    s.report_stale_events = 6;
    s.report_skipped_events = 11;
    s.report_persisted_events = 7;
    s.start_failures = 2;
    {
        // The block ends the lock before the report is built; a guard still alive there would make
        // the history read as contended and leave the events out.
        auto history = s.history.lock();
        ASSERT_TRUE(history);
        **history = {kept_event(1, 0), kept_event(2, 2), kept_event(3, 5)};
    }
    // Asking for generation 2 covers all three attributions: 0 is unbound, 2 is bound, and 5 is a
    // previous binding. A different non-zero generation counts as previous even when its number is
    // higher.
    const json::Value report = attribute_observation_report(true, 2);
    std::set<std::string> keys;
    for (const auto& [k, _] : report.items()) keys.insert(k);
    // Compares the whole key set, so a key added to the report fails here just as a missing one
    // does.
    EXPECT_EQ(keys, (std::set<std::string>{
                        "acceptedEvents", "completedEvents", "droppedEvents", "events", "evictedEvents",
                        "historyTruncated", "inFlightEvents", "invalidCodes", "maxRetainedEvents",
                        "observationLimited", "pendingEvents", "processedEvents", "producerPid", "queueCapacity",
                        "queuedEvents", "reportPersistedEvents", "reportScopeFailures", "reportScopeKnown",
                        "reportSkippedEvents", "reportStaleEvents", "reportUnboundEvents", "reportWriteFailures",
                        "schema", "scope", "snapshotContended", "startFailures", "status", "writerStarted"}));
    EXPECT_EQ(report.at("schema"), "program-routing-observation-v1");
    EXPECT_EQ(report.at("scope"),
              "bounded current-process observations; unbound/previous-binding history is unattributed, not a "
              "current-report transition; no process paths or targets; not proof of actual application traffic or "
              "unique connections");
    // The report names the running process, whereas each kept event carries its own producer, 42
    // in these samples.
    EXPECT_EQ(report.at("producerPid"), platform::current_process_id());
    EXPECT_EQ(report.at("queueCapacity"), 128u);
    EXPECT_EQ(report.at("maxRetainedEvents"), 64u);
    EXPECT_EQ(report.at("reportUnboundEvents"), 5u);
    EXPECT_EQ(report.at("reportStaleEvents"), 6u);
    EXPECT_EQ(report.at("reportSkippedEvents"), 11u);
    EXPECT_EQ(report.at("reportPersistedEvents"), 7u);
    EXPECT_EQ(report.at("startFailures"), 2u);
    EXPECT_EQ(report.at("status"), "waiting") << "start failures and skipped events do not limit the report";
    EXPECT_EQ(report.at("reportScopeKnown"), false);

    const json::Value& events = report.at("events");
    ASSERT_EQ(events.size(), 3u);
    json::Value first = kept_event(1, 0).to_value();
    first["reportAttribution"] = "unbound";
    EXPECT_EQ(events[0], first) << "the event's own form plus its attribution, oldest first";
    EXPECT_EQ(events[1].at("reportAttribution"), "bound");
    EXPECT_EQ(events[2].at("reportAttribution"), "previous-binding");

    // With generation 0 asked for, no event is bound: the first event's 0 equals the request and
    // still reads as unbound, and 2 and 5 both become previous bindings.
    const json::Value unbound_view = attribute_observation_report(true, 0);
    EXPECT_EQ(unbound_view.at("events")[0].at("reportAttribution"), "unbound");
    EXPECT_EQ(unbound_view.at("events")[1].at("reportAttribution"), "previous-binding");
    EXPECT_EQ(unbound_view.at("events")[2].at("reportAttribution"), "previous-binding");

    // Asking for generation 2 did not make the scope known above; the same call gives true only
    // once the state itself carries that generation.
    s.report_scope_generation = 2;
    EXPECT_EQ(attribute_observation_report(true, 2).at("reportScopeKnown"), true);
}

TEST(ObservationReport, AHistoryHeldElsewhereOrBrokenIsNotWaitedFor) {
    auto& s = routing_observer_state();
    // Balanced counters give "collected" while the history is free, so a later "limited" can come
    // only from the history being unreadable.
    s.accepted_events = 1;
    s.processed_events = 1;
    s.completed_events = 1;
    {
        auto history = s.history.lock();
        ASSERT_TRUE(history);
        (*history)->push_back(kept_event(1, 0));
    }
    ASSERT_EQ(attribute_observation_report(true, 0).at("status"), "collected");

    std::promise<void> held, release;
    std::thread holder([&] {
        // The guard lives until the lambda returns, so the history stays locked from the first
        // signal until the release arrives.
        auto history = s.history.lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // Built while the holder still has the lock. The release comes only afterwards, so a builder
    // that waited for the history would hang here rather than fail a check.
    const json::Value busy = attribute_observation_report(true, 0);
    // Released and joined before the checks, because an exception leaving the test with the thread
    // still joinable would terminate the process.
    release.set_value();
    holder.join();
    EXPECT_EQ(busy.at("snapshotContended"), true);
    EXPECT_EQ(busy.at("events"), json::Value::array());
    EXPECT_EQ(busy.at("status"), "limited");

    // A holder that failed while holding it leaves it broken: read as contended for good.
    try {
        // The guard has to be alive when the exception is thrown, so that unwinding destroys it;
        // leaving the block normally would not break the history.
        auto history = s.history.lock();
        throw std::runtime_error("failed while holding the history");
    } catch (const std::runtime_error&) {
    }
    // No other thread holds the history now, yet the result matches the busy one. This step comes
    // last because nothing here makes the history readable again.
    const json::Value broken = attribute_observation_report(true, 0);
    EXPECT_EQ(broken.at("snapshotContended"), true);
    EXPECT_EQ(broken.at("status"), "limited");
}

TEST(LastOwnerObservation, ACopyWhenFreeNothingWhenBusyOrEmpty) {
    EXPECT_FALSE(read_last_owner_observation()) << "nothing stored yet";
    const json::Value stored = {{"source", "ipv4-owner-pid-all"}, {"expectedPid", 7}, {"port", 22110}};
    {
        // The slot is locked only for the assignment, since the reader gives nothing while it is
        // held.
        auto slot = program_routing::last_owner_observation_slot().lock();
        ASSERT_TRUE(slot);
        **slot = stored;
    }
    EXPECT_EQ(read_last_owner_observation(), stored);

    std::promise<void> held, release;
    std::thread holder([&] {
        auto slot = program_routing::last_owner_observation_slot().lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // Read while the slot is held and already has a value, so an empty result here means busy, not
    // unset.
    const auto busy = read_last_owner_observation();
    release.set_value();
    holder.join();
    EXPECT_FALSE(busy);
    // The same value comes back once the holder is gone: a busy read neither clears nor changes
    // the slot.
    EXPECT_EQ(read_last_owner_observation(), stored);
}

}  // namespace
}  // namespace pyrrox::routing_observer
