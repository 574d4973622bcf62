// The observer loop over the process's real observation queue, with a double
// behind the manual-diagnostics seam standing for the session: events with no
// report bound, bound and written, recorded under an earlier report or before
// the report started, a session that declines, fails or throws, a refresh that
// throws, generations across refreshes and switches, and the history bound.
// Each test runs in a process of its own, so each opens the queue afresh.
#include "services/program_routing/observer/routing_observer.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/program_routing/rules/routing_observer_state.h"
#include "support/manual_diagnostics_double.h"
#include "support/processes.h"

namespace pyrrox::routing_observer {
namespace {

using program_routing::RoutingObservation;
using program_routing::record_routing_observation;
using program_routing::routing_observer_state;
using testing::ManualDiagnosticsDoubleScope;

// Both starts lie in the past, so an event recorded while a test runs falls after either of them
// and is not stale on account of its time. They differ so that changing only the start can make a
// different report, and kStartB carries a fraction of a second as a second accepted form.
constexpr const char* kStartA = "2020-01-05T10:20:30+00:00";
constexpr const char* kStartB = "2021-03-01T00:00:00.5+00:00";

// Builds an observation whose fields are fixed except for the code, which is how a test with
// several events tells them apart. The phase and saved revision set here are the values the
// written details are later checked against.
RoutingObservation observation(std::string code = "body-offered") {
    RoutingObservation o;
    o.phase = "source-blocked";
    o.code = std::move(code);
    o.saved_revision = 4;
    o.content_ready = true;
    return o;
}

// Changes what the double reports as the current session, under its lock because the observer
// thread may be reading it. Nothing is bound by this alone: the generation moves when
// refresh_report_scope next runs, on the test's thread or within the loop.
void session(testing::ManualDiagnosticsDouble& d, std::optional<std::string> id, std::optional<std::string> start,
             bool active = true) {
    auto guard = d.lock();
    d.state.report_id = std::move(id);
    d.state.started_at = std::move(start);
    d.state.active = active;
}

// The observer loop on a thread of its own, stopped when the test ends.
class ObserverThread {
public:
    // The queue is opened here, on the constructing thread, so events recorded once the
    // constructor has returned already have a receiver. Opening gives nothing if the process has
    // opened the queue before; throwing then fails the test at once instead of leaving it to wait
    // for events that no loop consumes.
    ObserverThread() {
        auto receiver = program_routing::open_routing_observation_queue();
        if (!receiver) throw std::logic_error("the observation queue was opened before");
        // The lambda owns the receiver and is mutable so that it can move it on into the loop. The
        // stop token is the jthread's own.
        thread_ = std::jthread([r = std::move(*receiver)](std::stop_token stop) mutable {
            run_routing_observer(std::move(r), stop);
        });
    }

private:
    // The jthread destructor asks for a stop and joins. Tests declare the double before the
    // ObserverThread, so the loop has ended before the double behind the seam goes away.
    std::jthread thread_;
};

std::uint64_t completed() { return routing_observer_state().completed_events.load(); }
// Zero stands for no bound report; a bound one has a generation from 1 upwards.
std::uint64_t generation() { return routing_observer_state().report_scope_generation.load(); }

// The count runs from the start of the process, so a test passes its running total, not the number
// of events since the last wait. Tests read the other counters right after this returns and so
// depend on completed_events being raised last for an event.
bool wait_completed(std::uint64_t n) {
    return testing::wait_until([&] { return completed() >= n; });
}

TEST(RoutingObserver, WithoutASessionEveryEventIsUnboundAndNothingIsWritten) {
    // This build's seam: no manual-diagnostics session can exist.
    ObserverThread observer;
    // No double is installed here, so the generation stays 0 and the three events count as unbound
    // and as skipped, yet they still pass through the loop and into the history.
    for (int i = 0; i < 3; ++i) record_routing_observation(observation());
    ASSERT_TRUE(wait_completed(3));
    auto& s = routing_observer_state();
    EXPECT_EQ(s.processed_events.load(), 3u);
    EXPECT_EQ(s.report_unbound_events.load(), 3u);
    EXPECT_EQ(s.report_skipped_events.load(), 3u);
    EXPECT_EQ(s.report_persisted_events.load(), 0u);
    EXPECT_EQ(s.dropped_events.load(), 0u) << "consumed, not dropped";

    // The second argument is the generation to attribute against. With 0 there is no report to
    // compare with, so the scope is reported as not known and the events as unbound, while the
    // status remains collected.
    const json::Value report = attribute_observation_report(true, 0);
    EXPECT_EQ(report.at("status"), "collected");
    EXPECT_EQ(report.at("reportScopeKnown"), false);
    ASSERT_EQ(report.at("events").size(), 3u);
    for (const auto& e : report.at("events")) EXPECT_EQ(e.at("reportAttribution"), "unbound");
}

TEST(RoutingObserver, AnEventUnderTheBoundReportIsWrittenIntoIt) {
    ManualDiagnosticsDoubleScope d;
    session(*d, "report-A", kStartA);
    ObserverThread observer;
    // The event must not be recorded before the loop's first refresh has bound report-A: an
    // observation belongs to the generation in force when it is recorded, and at generation 0 it
    // would count as unbound and never be written.
    ASSERT_TRUE(testing::wait_until([] { return generation() == 1; }));
    record_routing_observation(observation());
    ASSERT_TRUE(wait_completed(1));

    // The loop is still running, so the double's records are read under its lock. The guard is
    // declared after the observer and is therefore released before the observer's destructor joins
    // the thread.
    auto guard = d->lock();
    ASSERT_EQ(d->bound.size(), 1u);
    const auto& written = d->bound[0];
    EXPECT_EQ(written.binding, (manual_diagnostics::ManualDiagnosticBinding{"report-A", kStartA}));
    EXPECT_EQ(written.key, "manual.routing.transition");
    EXPECT_EQ(written.message,
              "Software routing transition observed; configuration and actual flow evidence are separate");
    const json::Value report = attribute_observation_report(true, 1);
    ASSERT_EQ(report.at("events").size(), 1u);
    json::Value event_form = report.at("events")[0];
    EXPECT_EQ(event_form.at("reportAttribution"), "bound");
    // The report adds the attribution when it is built, while the details written into the session
    // lack it. Removing that key lets the rest be compared as a whole.
    event_form.erase("reportAttribution");
    EXPECT_EQ(written.details, event_form) << "the event's own form, no attribution";
    EXPECT_EQ(written.details.at("phase"), "source-blocked");
    EXPECT_EQ(written.details.at("savedRevision"), 4u);
    EXPECT_EQ(routing_observer_state().report_persisted_events.load(), 1u);
    EXPECT_EQ(routing_observer_state().report_skipped_events.load(), 0u);
    EXPECT_EQ(report.at("status"), "collected");
}

TEST(RoutingObserver, AnEventOfAnEarlierReportIsStaleAndShowsAsPreviousBinding) {
    ManualDiagnosticsDoubleScope d;
    session(*d, "report-A", kStartA);
    // Refreshing on the test's own thread, before a loop exists, fixes the order: A is bound as
    // generation 1 and the first event is then certain to be recorded under it.
    refresh_report_scope();
    ASSERT_EQ(generation(), 1u);
    // Recorded under A, the queue is opened first so it is kept.
    auto receiver = program_routing::open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    record_routing_observation(observation("body-offered"));
    // The session now names B, but without a refresh the generation is still 1. The loop started
    // next does that refresh itself, so the waiting event of generation 1 is handled when
    // generation 2 is in force.
    session(*d, "report-B", kStartB);
    std::jthread observer([r = std::move(*receiver)](std::stop_token stop) mutable {
        run_routing_observer(std::move(r), stop);
    });
    ASSERT_TRUE(wait_completed(1));
    EXPECT_EQ(generation(), 2u);
    // Recorded once generation 2 has been seen, so this event belongs to B. The differing code
    // shows which of the two reached the session.
    record_routing_observation(observation("conditional-ack"));
    ASSERT_TRUE(wait_completed(2));

    auto& s = routing_observer_state();
    // The event of A is counted twice, as stale and as skipped, since stale is a reason for
    // skipping. The event of B accounts for the one persisted.
    EXPECT_EQ(s.report_stale_events.load(), 1u);
    EXPECT_EQ(s.report_skipped_events.load(), 1u);
    EXPECT_EQ(s.report_persisted_events.load(), 1u);
    {
        auto guard = d->lock();
        ASSERT_EQ(d->bound.size(), 1u) << "only the event of B is written";
        EXPECT_EQ(d->bound[0].binding.report_id, "report-B");
        EXPECT_EQ(d->bound[0].details.at("code"), "conditional-ack");
    }
    // Attributed against generation 2, the event of generation 1 shows as previous-binding. Being
    // stale keeps an event out of the session but not out of the history.
    const json::Value report = attribute_observation_report(true, 2);
    ASSERT_EQ(report.at("events").size(), 2u);
    EXPECT_EQ(report.at("events")[0].at("reportAttribution"), "previous-binding");
    EXPECT_EQ(report.at("events")[1].at("reportAttribution"), "bound");
}

TEST(RoutingObserver, AnEventBeforeTheReportStartedIsStale) {
    ManualDiagnosticsDoubleScope d;
    // The report is bound normally and the generations match, so the start time alone, far later
    // than the event, makes this event stale.
    session(*d, "report-future", "2999-01-01T00:00:00+00:00");
    ObserverThread observer;
    ASSERT_TRUE(testing::wait_until([] { return generation() == 1; }));
    record_routing_observation(observation());
    ASSERT_TRUE(wait_completed(1));
    EXPECT_EQ(routing_observer_state().report_stale_events.load(), 1u);
    EXPECT_EQ(routing_observer_state().report_skipped_events.load(), 1u);
    auto guard = d->lock();
    EXPECT_TRUE(d->bound.empty());
}

TEST(RoutingObserver, ASessionThatDeclinesFailsOrThrowsIsCountedAndTheLoopGoesOn) {
    ManualDiagnosticsDoubleScope d;
    session(*d, "report-A", kStartA);
    ObserverThread observer;
    ASSERT_TRUE(testing::wait_until([] { return generation() == 1; }));
    auto& s = routing_observer_state();

    {
        auto guard = d->lock();
        // A result of false is an answer, not an error: the event counts as skipped and the write
        // failures stay at 0.
        d->bound_result = false;  // the report was closed meanwhile
    }
    record_routing_observation(observation());
    ASSERT_TRUE(wait_completed(1));
    EXPECT_EQ(s.report_skipped_events.load(), 1u);
    EXPECT_EQ(s.report_write_failures.load(), 0u);

    {
        auto guard = d->lock();
        // An error result counts as a write failure, in contrast to the false above.
        d->bound_result = fail("the report file could not be written");
    }
    record_routing_observation(observation());
    ASSERT_TRUE(wait_completed(2));
    EXPECT_EQ(s.report_write_failures.load(), 1u);

    {
        auto guard = d->lock();
        d->bound_result = true;
        // The result is set back to true so that the exception is the sole cause of this failure.
        // It is thrown on the observer's thread and has to be caught there, because an exception
        // leaving a thread's function ends the process.
        d->on_record = [] { throw std::runtime_error("the session failed"); };
    }
    record_routing_observation(observation());
    ASSERT_TRUE(wait_completed(3));
    EXPECT_EQ(s.report_write_failures.load(), 2u);

    {
        auto guard = d->lock();
        d->on_record = nullptr;
    }
    record_routing_observation(observation());
    ASSERT_TRUE(wait_completed(4));
    EXPECT_EQ(s.report_persisted_events.load(), 1u) << "the loop survived the failures";
    EXPECT_EQ(s.processed_events.load(), 4u);
    // Four events went in: one declined, one failed, one thrown, one written. The two write
    // failures turn the status to limited, but the history still holds all four.
    const json::Value report = attribute_observation_report(true, 1);
    EXPECT_EQ(report.at("status"), "limited");
    EXPECT_EQ(report.at("reportWriteFailures"), 2u);
    EXPECT_EQ(report.at("events").size(), 4u) << "failed events stay in the history";
}

TEST(RoutingObserver, ARefreshThatThrowsUnbindsUntilTheNextOneSucceeds) {
    ManualDiagnosticsDoubleScope d;
    session(*d, "report-A", kStartA);
    refresh_report_scope();
    ASSERT_EQ(generation(), 1u);
    {
        auto guard = d->lock();
        // The exception must not leave refresh_report_scope, which the test calls directly. The
        // refresh counts it and sets the generation to 0, so nothing is bound in the meantime.
        d->on_refresh = [] { throw std::runtime_error("the session file is unreadable"); };
    }
    refresh_report_scope();
    auto& s = routing_observer_state();
    EXPECT_EQ(s.report_scope_failures.load(), 1u);
    EXPECT_EQ(generation(), 0u);
    {
        // Two things are checked: that the slot could be locked and that it still holds a report.
        // The block releases the lock before the next refresh.
        auto slot = s.scope.lock();
        ASSERT_TRUE(slot && **slot);
        EXPECT_EQ((**slot)->report_id, "report-A") << "the slot keeps its report";
    }
    {
        auto guard = d->lock();
        d->on_refresh = nullptr;
    }
    // Because the slot kept report-A, the refresh recognises the same report and restores
    // generation 1 instead of issuing 2. Events recorded under it before the failure therefore
    // still belong to the bound report.
    refresh_report_scope();
    EXPECT_EQ(generation(), 1u) << "the same report, its generation again";
    EXPECT_EQ(attribute_observation_report(true, 1).at("reportScopeFailures"), 1u);
}

TEST(RoutingObserver, GenerationsAcrossRefreshesAndScopesThatBindNothing) {
    ManualDiagnosticsDoubleScope d;
    auto& s = routing_observer_state();
    session(*d, "report-A", kStartA);
    // Repeating a refresh for an unchanged report neither moves the generation nor uses up a
    // number from the counter.
    for (int i = 0; i < 50; ++i) refresh_report_scope();
    EXPECT_EQ(generation(), 1u);
    EXPECT_EQ(s.generation_counter.load(), 1u);
    // A report is identified by its id and start together. A new id with the old start gives 2,
    // the same id with a new start gives 3, and going back to the very first pair gives 4, not 1,
    // so that events of its earlier binding are not taken for current ones.
    session(*d, "report-B", kStartA);
    refresh_report_scope();
    EXPECT_EQ(generation(), 2u);
    session(*d, "report-B", kStartB);
    refresh_report_scope();
    EXPECT_EQ(generation(), 3u) << "another start is another report";
    session(*d, "report-A", kStartA);
    refresh_report_scope();
    EXPECT_EQ(generation(), 4u) << "a report bound again gets a fresh generation";

    struct Case {
        const char* what;
        std::optional<std::string> id, start;
        bool active;
    };
    // Each entry departs from the bindable session in a single respect, so the unbinding can be
    // put down to that one.
    const std::vector<Case> unbinding = {
        {"inactive session", "report-A", kStartA, false},
        {"no report id", std::nullopt, kStartA, true},
        {"no start", "report-A", std::nullopt, true},
        {"a '.' in the id", "report.A", kStartA, true},
        {"161 bytes of id", std::string(161, 'r'), kStartA, true},
        {"a start that is no RFC 3339 date-time", "report-A", "05/01/2020 10:20", true},
    };
    for (const auto& c : unbinding) {
        SCOPED_TRACE(c.what);
        // A valid report is bound first in each pass; otherwise the 0 checked below could be left
        // over from the case before.
        session(*d, "report-A", kStartA);
        refresh_report_scope();
        ASSERT_NE(generation(), 0u);
        session(*d, c.id, c.start, c.active);
        refresh_report_scope();
        EXPECT_EQ(generation(), 0u);
        // The lock is held to the end of the pass and released before the next one refreshes.
        // Unlike a refresh that throws, a session that cannot be bound empties the slot.
        auto slot = s.scope.lock();
        ASSERT_TRUE(slot);
        EXPECT_FALSE(**slot) << "the slot is emptied";
    }
    // A session with nothing to bind is an ordinary outcome; this counter is for refreshes that
    // fail.
    EXPECT_EQ(s.report_scope_failures.load(), 0u);
}

TEST(RoutingObserver, The65thEventPushesOutTheOldest) {
    ObserverThread observer;
    // The history keeps 64 events. Sequence numbers start at 1, so after 65 events number 1 is
    // gone and 2 to 65 remain, with one eviction reported and the status limited for that reason.
    for (int i = 0; i < 65; ++i) record_routing_observation(observation());
    ASSERT_TRUE(wait_completed(65));
    const json::Value report = attribute_observation_report(true, 0);
    EXPECT_EQ(report.at("evictedEvents"), 1u);
    EXPECT_EQ(report.at("historyTruncated"), true);
    EXPECT_EQ(report.at("status"), "limited");
    ASSERT_EQ(report.at("events").size(), 64u);
    EXPECT_EQ(report.at("events")[0].at("sequence"), 2u);
    EXPECT_EQ(report.at("events")[63].at("sequence"), 65u);
}

TEST(RoutingObserver, StopsWhenAskedWithoutWaitingOutItsReceive) {
    ManualDiagnosticsDoubleScope d;
    auto receiver = program_routing::open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    std::stop_source stop;
    std::atomic<bool> returned{false};
    // A plain thread with a separate stop source lets the test time the request and the join
    // itself. The stop source and the flag are captured by reference and must outlive the thread,
    // hence the join before they are read.
    std::thread observer([&, r = std::move(*receiver)]() mutable {
        run_routing_observer(std::move(r), stop.get_token());
        returned = true;
    });
    // Its first refresh is done: it now waits for an event.
    ASSERT_TRUE(testing::wait_until([&] {
        auto guard = d->lock();
        return d->refreshes >= 1;
    }));
    // The clock starts just before the request. The bound of 400 ms holds only if the stop wakes
    // the loop out of its receive.
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    observer.join();
    EXPECT_TRUE(returned.load());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace pyrrox::routing_observer
