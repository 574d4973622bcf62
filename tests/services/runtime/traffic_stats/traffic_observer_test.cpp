// The traffic observer: what each submission costs or counts, the ring of 24,
// the event details, and the handling of each kind against a manual-diagnostics
// double (a session that ended, a failed recording, a validation poll).
#include "services/runtime/traffic_stats/traffic_observer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "control_api_fixture.h"
#include "foundation/json/text_reader.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/recording/manual_diagnostics/session_fixtures.h"
#include "services/recording/manual_diagnostics/traffic_summary.h"
#include "services/runtime/traffic_stats/control_api.h"
#include "support/fake_time.h"
#include "support/manual_diagnostics_double.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "vocabulary/uuid.h"

namespace pyrrox::traffic_stats {
namespace {

using manual_diagnostics::ManualDiagnosticBinding;
using pyrrox::testing::ManualDiagnosticsDouble;
using pyrrox::testing::ManualDiagnosticsDoubleScope;

// A session is known by its report id together with its start time, so a test that wants the
// observer to see the same session has to copy both fields into the double's state.
const ManualDiagnosticBinding kObservedSession{"report-7", "2025-03-04T05:00:00+00:00"};

// Fields not set here stay empty; the details test relies on that when it expects null for them.
// The default code is only filler for tests that look at the kind alone.
TrafficObservation observation_of(std::string kind, std::string code = "code") {
    TrafficObservation o;
    o.kind = std::move(kind);
    o.code = std::move(code);
    return o;
}

TrafficObservation totals_observation() {
    TrafficObservation o = observation_of("totals", "sample_observed");
    o.down_total = 100;
    o.up_total = 50;
    return o;
}

// `completed` is the running total since the observer was built, so pass the sum of all
// submissions so far, not the number of new ones. A timeout fails the test, but a fatal assertion
// in a helper returns only from the helper, so callers still check the ring's size before they
// index it.
void wait_for_completed(TrafficObserver& observer, std::uint64_t completed) {
    ASSERT_TRUE(pyrrox::testing::wait_until([&] { return observer.counters().completed >= completed; },
                                            std::chrono::seconds(10)))
        << "completed " << observer.counters().completed << " of " << completed;
}

// A gate the double's recording waits at until the test opens it.
struct RecordingGate {
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool opened = false;
    // The predicate lets a caller through at once when the gate is already open. Only the first
    // recording really blocks; those handled after `open()` pass straight on.
    void wait() {
        std::unique_lock lock(mutex);
        opened_cv.wait(lock, [&] { return opened; });
    }
    void open() {
        {
            // The flag changes under the mutex so that a waiter cannot test it, miss the change
            // and then sleep through the notification.
            std::lock_guard lock(mutex);
            opened = true;
        }
        opened_cv.notify_all();
    }
};

// Each row gets its own machine, double and observer, so counters start from zero. Comparing the
// whole counter struct also proves that no counter a row leaves out has moved.
TEST(TrafficObserver, OutcomesAreCountedByKindBindingAndSession) {
    struct Row {
        const char* name;
        std::function<void(ManualDiagnosticsDouble&)> session;
        std::vector<TrafficObservation> submitted;
        TrafficObserverCounters expected;  // `accepted` and `completed` are the submissions' count
        // Counts the recording calls the double kept, not the successful ones: a call answered
        // with false or an error still counts as 1, while a call that throws leaves none.
        std::size_t bound_recordings = 0;
        std::size_t passive_recordings = 0;
    };
    auto bound = [](ManualDiagnosticsDouble& d) { d.binding = kObservedSession; };
    // Puts the double's state in step with its binding. Totals are polled only when the state
    // matches and a test case is active: with the binding alone they are scope_rejected, and
    // without a case they complete with no further count.
    auto same_session = [](ManualDiagnosticsDouble& d, bool with_case) {
        d.binding = kObservedSession;
        d.state.report_id = kObservedSession.report_id;
        d.state.started_at = kObservedSession.started_at;
        d.state.active = true;
        if (with_case) d.state.active_test_case = json::Value{{"caseId", "case-3"}};
    };
    const std::vector<Row> rows{
        {"unbound query_failed", nullptr, {observation_of("query_failed", "stats_request_failed")}, {.unbound = 1}},
        {"unbound totals", nullptr, {totals_observation()}, {.unbound = 1}},
        {"bound kinds recorded",
         bound,
         {observation_of("snapshot"), observation_of("query_failed"), observation_of("session_reset"),
          observation_of("sampler_failed")},
         {},
         4},
        {"an unknown kind is only kept", bound, {observation_of("other")}, {}},
        {"a session that ended",
         [](ManualDiagnosticsDouble& d) {
             d.binding = kObservedSession;
             // A result of false means the session was no longer the bound one and counts as
             // scope_rejected; an error result, as in the next row, counts as write_failed.
             d.bound_result = false;
         },
         {observation_of("snapshot")},
         {.scope_rejected = 1},
         1},
        {"a failed recording",
         [](ManualDiagnosticsDouble& d) {
             d.binding = kObservedSession;
             d.bound_result = fail("manual diagnostics write failed");
         },
         {observation_of("sampler_failed")},
         {.write_failed = 1},
         1},
        {"totals of another session",
         [](ManualDiagnosticsDouble& d) { d.binding = kObservedSession; },
         {totals_observation()},
         {.scope_rejected = 1}},
        {"totals without a validation case",
         [&](ManualDiagnosticsDouble& d) { same_session(d, false); },
         {totals_observation()},
         {}},
        {"a validation poll whose list cannot be read",
         [&](ManualDiagnosticsDouble& d) { same_session(d, true); },
         {totals_observation()},
         {.validation_polled = 1, .validation_poll_failed = 1}},
        {"a recording that throws",
         [](ManualDiagnosticsDouble& d) {
             d.binding = kObservedSession;
             // Two submissions with `panicked = 2` show that the first exception does not end the
             // observer's thread: the second observation is still handled, and both count as
             // completed.
             d.on_record = [] { throw std::runtime_error("recorder fault"); };
         },
         {observation_of("snapshot"), observation_of("query_failed")},
         {.panicked = 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        pyrrox::testing::TempMachine machine;  // no kernel configuration: the list cannot be read
        ManualDiagnosticsDoubleScope session;
        session->active = true;
        // The unbound rows carry a null function, which tests false here and leaves the double
        // without a binding.
        if (row.session) row.session(*session);
        TrafficObserver observer;
        observer.spawn();
        for (const auto& o : row.submitted) observer.submit(o);
        wait_for_completed(observer, row.submitted.size());
        TrafficObserverCounters expected = row.expected;
        expected.accepted = expected.completed = row.submitted.size();
        EXPECT_EQ(observer.counters(), expected);
        auto ring = observer.ring_entries();
        // Every submission reaches the ring whatever became of its recording: unbound, rejected,
        // failed, thrown or of an unknown kind.
        ASSERT_EQ(ring.size(), row.submitted.size());
        EXPECT_EQ(ring[0].details["scopeBound"], session->binding.has_value());
        EXPECT_EQ(ring[0].binding, session->binding);
        EXPECT_EQ(session->bound.size(), row.bound_recordings);
        EXPECT_EQ(session->passive.size(), row.passive_recordings);
        // The size check above does not stop the test when it fails, so emptiness is tested again
        // before the first element is read.
        if (row.bound_recordings > 0 && !session->bound.empty()) {
            EXPECT_EQ(session->bound[0].binding, kObservedSession);
            EXPECT_EQ(session->bound[0].message, "Bounded traffic observation");
            EXPECT_EQ(session->bound[0].details["event"]["kind"], row.submitted[0].kind);
        }
    }
}

// No double is installed here, so the observer meets the manual diagnostics linked into this
// build, which offer no binding. Even a "totals" observation that carries no totals ends as plain
// unbound, with no failure counted.
TEST(TrafficObserver, WithThisBuildsManualDiagnosticsEveryObservationIsKeptAndCountedUnbound) {
    TrafficObserver observer;
    observer.spawn();
    for (const char* kind : {"snapshot", "query_failed", "session_reset", "sampler_failed", "totals"}) {
        observer.submit(observation_of(kind));
    }
    wait_for_completed(observer, 5);
    EXPECT_EQ(observer.counters(), (TrafficObserverCounters{.accepted = 5, .completed = 5, .unbound = 5}));
    auto ring = observer.ring_entries();
    ASSERT_EQ(ring.size(), 5u);
    for (const auto& entry : ring) {
        EXPECT_FALSE(entry.binding);
        EXPECT_EQ(entry.details["scopeBound"], false);
    }
}

// The key is not always the kind with a prefix: "query_failed" is recorded as
// "traffic.stats_query_failed". The comparison is ordered, so it also fixes that observations are
// handled in the order they were submitted.
TEST(TrafficObserver, BoundKindsAreRecordedUnderTheirKeys) {
    ManualDiagnosticsDoubleScope session;
    session->binding = kObservedSession;
    TrafficObserver observer;
    observer.spawn();
    for (const char* kind : {"snapshot", "query_failed", "session_reset", "sampler_failed"}) {
        observer.submit(observation_of(kind));
    }
    wait_for_completed(observer, 4);
    std::vector<std::string> keys;
    for (const auto& r : session->bound) keys.push_back(r.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"traffic.snapshot", "traffic.stats_query_failed", "traffic.session_reset",
                                              "traffic.sampler_failed"}));
    EXPECT_TRUE(session->events.empty()) << "bound observations are recorded, never emitted";
}

TEST(TrafficObserver, AValidationPollRecordsTheConnectionsBetweenTwoEvidenceReads) {
    pyrrox::testing::TempMachine machine;
    testing_support::write_control_api_secret(testing_support::kFixtureSecret);
    testing_support::ScriptedControlApi api;
    // Points the client at the scripted server's port. It is declared after `api`, so the
    // redirection ends before the server does.
    ScopedControlApiPort port(api.port());
    ManualDiagnosticsDoubleScope session;
    session->binding = kObservedSession;
    // Report id and start time equal the binding's and a case is set; without all of these the
    // totals would not trigger a poll.
    session->state = {true, kObservedSession.report_id, kObservedSession.started_at, 0, std::nullopt,
                      json::Value{{"caseId", "case-9"}}};
    TrafficObserver observer;
    observer.spawn();

    api.answer(200, R"({"downloadTotal":1,"uploadTotal":2,"connections":[{"id":"c1"}]})");
    observer.submit(totals_observation());
    // The poll runs on the observer's thread, so each step waits for completion before the next
    // answer or result is set. Otherwise a poll still pending could see the values meant for the
    // following one.
    wait_for_completed(observer, 1);
    api.answer(200, R"({"downloadTotal":1,"uploadTotal":2,"connections":{"id":"c1"}})");
    // The three polls end differently: the first is recorded, the second is refused as another
    // session's (scope_rejected), the third fails to write (write_failed). All three still reach
    // the double, hence three passive records below.
    session->passive_result = false;
    observer.submit(totals_observation());
    wait_for_completed(observer, 2);
    session->passive_result = fail("report write failed");
    observer.submit(totals_observation());
    wait_for_completed(observer, 3);

    ASSERT_EQ(session->passive.size(), 3u);
    EXPECT_EQ(session->passive[0].binding, kObservedSession);
    EXPECT_EQ(session->passive[0].connections, (json::Value::array({{{"id", "c1"}}})));
    EXPECT_EQ(session->passive[0].case_id, "case-9");
    EXPECT_EQ(session->passive[0].evidence_before, session->evidence);
    EXPECT_FALSE(session->passive[1].connections) << "a \"connections\" that is no array is absent";
    // Each poll reads the evidence once before and once after fetching the list: 3 polls × 2 reads
    // = 6.
    EXPECT_EQ(session->evidence_collections, 6);
    TrafficObserverCounters c = observer.counters();
    EXPECT_EQ(c.validation_polled, 3u);
    // A reply whose "connections" is an object still counts as a successful poll; only the list is
    // left out of the record.
    EXPECT_EQ(c.validation_poll_failed, 0u);
    EXPECT_EQ(c.scope_rejected, 1u);
    EXPECT_EQ(c.write_failed, 1u);
    EXPECT_EQ(api.seen().size(), 3u);
}

TEST(TrafficObserver, BeforeAnyStartSubmissionsAreDroppedWithoutASequenceNumber) {
    TrafficObserver observer;
    observer.submit(observation_of("snapshot"));
    observer.submit(observation_of("snapshot"));
    EXPECT_EQ(observer.counters(), (TrafficObserverCounters{.not_started = 2}));
    observer.spawn();
    observer.spawn();  // idempotent
    observer.submit(observation_of("snapshot"));
    wait_for_completed(observer, 1);
    auto ring = observer.ring_entries();
    ASSERT_EQ(ring.size(), 1u);
    // Numbering starts with the first accepted submission. Had the two early ones taken numbers,
    // this entry would carry 2.
    EXPECT_EQ(ring[0].details["sequence"], 0u) << "the dropped submissions took no sequence number";
    EXPECT_EQ(observer.counters().accepted, 1u);
}

TEST(TrafficObserver, AFullQueueDropsWithoutWaitingWhileTheObserverIsBusy) {
    RecordingGate gate;
    ManualDiagnosticsDoubleScope session;
    session->binding = kObservedSession;
    session->on_record = [&] { gate.wait(); };
    TrafficObserver observer;
    observer.spawn();
    observer.submit(observation_of("snapshot"));
    // The first observation must have left the queue before the loop fills it. Were it still
    // queued, it would hold a slot and one of the following submissions would be refused.
    ASSERT_TRUE(pyrrox::testing::wait_until([&] { return observer.counters().in_flight; }));
    for (std::size_t i = 0; i < kTrafficObservationQueueSlots; ++i) observer.submit(observation_of("snapshot"));
    // One observation held at the gate plus 64 queued ones.
    EXPECT_EQ(observer.counters().accepted, 65u);
    // The gate opens only further down, so a submission that waited for a free slot would hang the
    // test here. Instead it returns at once, is counted in queue_full and leaves `accepted`
    // unchanged.
    observer.submit(observation_of("snapshot"));
    EXPECT_EQ(observer.counters().queue_full, 1u);
    EXPECT_EQ(observer.counters().accepted, 65u);
    gate.open();
    wait_for_completed(observer, 65);
    EXPECT_FALSE(observer.counters().in_flight);
    EXPECT_EQ(session->bound.size(), 65u);
    // All 65 observations entered the ring in turn, and 65 - 24 = 41 older ones were pushed out to
    // make room.
    EXPECT_EQ(observer.counters().ring_dropped, 65u - kTrafficObservationRingEntries);
}

TEST(TrafficObserver, TheRingKeepsTheLatest24AndIsNeverWaitedFor) {
    TrafficObserver observer;
    observer.spawn();
    // The 25 submissions get the sequence numbers 0 to 24. They fit the queue even if the observer
    // handles none meanwhile, so the only loss is in the ring: number 0 makes way for 24.
    for (int i = 0; i < 25; ++i) observer.submit(observation_of("sampler_failed"));
    wait_for_completed(observer, 25);
    auto ring = observer.ring_entries();
    ASSERT_EQ(ring.size(), 24u);
    EXPECT_EQ(ring.front().details["sequence"], 1u);
    EXPECT_EQ(ring.back().details["sequence"], 24u);
    EXPECT_EQ(observer.counters().ring_dropped, 1u);

    {
        // The report holds the ring: the observer skips it and goes on.
        auto held = observer.ring().mutex.lock();
        ASSERT_TRUE(held);
        observer.submit(observation_of("sampler_failed"));
        wait_for_completed(observer, 26);
    }
    // ring_dropped covers both ways to lose an entry: number 0 was pushed out by a newer one, and
    // number 25 never got in because the ring was locked. The newest entry is therefore still 24.
    EXPECT_EQ(observer.counters().ring_dropped, 2u);
    EXPECT_EQ(observer.ring_entries().back().details["sequence"], 24u);
}

TEST(TrafficObserver, TheSessionIsRefreshedOnceASecondAndAFailingRefreshIsContained) {
    pyrrox::testing::FakeTime time;
    ManualDiagnosticsDoubleScope session;
    TrafficObserver observer(time);
    observer.spawn();
    auto refreshes = [&] {
        // The observer's thread changes the double while the test runs, so the count is read under
        // the double's lock.
        auto lock = session->lock();
        return session->refreshes;
    };
    // Each handled observation brings the thread back to its check of the time.
    std::uint64_t handled = 0;
    // Returning from here only means that the observation was completed, not that the thread has
    // since checked the time. Tests therefore call it twice after advancing the clock: the second
    // completion proves that the thread has passed the check in between.
    auto handle_one = [&] {
        observer.submit(observation_of("other"));
        wait_for_completed(observer, ++handled);
    };
    handle_one();
    time.advance(std::chrono::milliseconds(999));
    handle_one();
    handle_one();
    EXPECT_EQ(refreshes(), 0) << "no refresh before a whole second passed";
    // 999 ms + 1 ms makes exactly 1000 ms, so the refresh is due at the full second and not only
    // after it. The two observations that follow cause one refresh, not two.
    time.advance(std::chrono::milliseconds(1));
    handle_one();
    handle_one();
    EXPECT_EQ(refreshes(), 1);

    {
        auto lock = session->lock();
        session->on_refresh = [] { throw std::runtime_error("session lock broken"); };
    }
    time.advance(std::chrono::seconds(1));
    handle_one();
    handle_one();
    // The clock stands still during both calls, so a count of 1 shows that a refresh that threw is
    // not tried again with the next observation.
    EXPECT_EQ(observer.counters().panicked, 1u);
    EXPECT_EQ(observer.counters().completed, handled) << "the thread goes on after a failed refresh";
}

TEST(TrafficObserver, DetailsCarryTheEventTheSampleAndTheProcess) {
    pyrrox::testing::FakeTime time;
    TrafficObserver observer(time);
    observer.spawn();
    TrafficObservation snapshot = observation_of("snapshot", "snapshot_read");
    // This is the observation's own generation and is separate from the sample's. It appears as 4
    // inside "event", while the sample's, left unset, is null.
    snapshot.sampler_generation = 4;
    TrafficObservationSample sample;
    sample.label = "1.5 KB/s";
    sample.down_rate = 1536.5;
    // JSON has no number for infinity, so a rate that is not finite is expected as null.
    sample.up_rate = std::numeric_limits<double>::infinity();
    sample.down_total = 9;
    sample.up_total = 3;
    sample.source = "kernel";
    sample.sampled_at = "2025-03-04T05:06:07+00:00";
    sample.rate_state = "fresh";
    snapshot.snapshot = sample;
    observer.submit(snapshot);
    observer.submit(observation_of("query_failed", "stats_query_timeout"));
    wait_for_completed(observer, 2);
    auto ring = observer.ring_entries();
    ASSERT_EQ(ring.size(), 2u);

    const json::Value expected_sample = json::parse(R"({"label":"1.5 KB/s","downRate":1536.5,"upRate":null,
        "downTotal":9,"upTotal":3,"source":"kernel","sampledAt":"2025-03-04T05:06:07+00:00","sampleAgeMs":null,
        "cacheReason":null,"rateState":"fresh","failureReason":null,"samplerGeneration":null})")
                                            .value();
    EXPECT_EQ(sample.to_value(), expected_sample);
    // All twelve keys are present even when unset: a missing value is written as null, never left
    // out.
    EXPECT_EQ(sample.to_value().size(), 12u);
    const json::Value& first = ring[0].details;
    EXPECT_EQ(first["event"], (json::Value{{"kind", "snapshot"},
                                           {"code", "snapshot_read"},
                                           {"samplerGeneration", 4},
                                           {"downTotal", nullptr},
                                           {"upTotal", nullptr},
                                           {"retainedCache", nullptr},
                                           {"retainedRates", nullptr},
                                           {"sampleAgeMs", nullptr},
                                           {"rateState", nullptr},
                                           {"snapshot", expected_sample}}));
    // The sample appears twice, nested under "event" and copied field by field to the top level.
    for (const auto& [key, value] : expected_sample.items()) EXPECT_EQ(first[key], value) << key;
    EXPECT_EQ(first["sequence"], 0u);
    // The fake clock has not moved since the submission, so the present time equals the time of
    // enqueueing.
    EXPECT_EQ(first["enqueuedAt"], timestamp::format_record_time(time.wall_now()));
    EXPECT_EQ(first["producerPid"], platform::current_process_id());
    EXPECT_EQ(first["scopeBound"], false);
    ASSERT_TRUE(first["samplerInstance"].is_string());
    auto instance = uuid::parse_uuid(first["samplerInstance"].get<std::string>());
    ASSERT_TRUE(instance);
    // The instance must be in the simple form, 32 hex digits without hyphens. In that form index
    // 12 holds the UUID's version digit, and 4 marks a random UUID.
    EXPECT_EQ(uuid::to_simple_text(*instance), first["samplerInstance"]);
    EXPECT_EQ(first["samplerInstance"].get<std::string>()[12], '4');

    const json::Value& second = ring[1].details;
    // The instance belongs to the observer, not to the observation, so both entries carry the same
    // one.
    EXPECT_EQ(second["samplerInstance"], first["samplerInstance"]);
    EXPECT_EQ(second["event"]["snapshot"], nullptr);
    EXPECT_FALSE(second.contains("label")) << "without a sample nothing is copied to the top level";
    // The six are event, sequence, enqueuedAt, producerPid, scopeBound and samplerInstance.
    EXPECT_EQ(second.size(), 6u);
}

// The observer's events as the session keeps them, through the event
// redaction: their sampler stays nameable, so the samples of one sampler
// session form counted intervals and none crosses a session.
TEST(TrafficObserver, TheSummaryOfTheRecordedSnapshotsCountsTheirIntervalsInOneSamplerSession) {
    namespace md = manual_diagnostics;
    pyrrox::testing::TempMachine machine;
    // The session state is shared by the whole process. It is reset here and again at the end so
    // that neither an earlier test's session nor this one carries over.
    md::session_testing::reset_process_session_state();
    // The session is stored and confirmed as current before the observer exists, so that its
    // observations find a binding and are recorded.
    ASSERT_TRUE(md::store::write_manual_diagnostic_session(
        md::session_testing::session_of(kObservedSession.report_id, kObservedSession.started_at), false));
    ASSERT_EQ(md::current_manual_diagnostic_session().value(), true);
    {
        TrafficObserver observer;
        observer.spawn();
        // The reset comes before every sample, so no interval between two samples spans it and the
        // cross-session count stays 0.
        observer.submit(observation_of("session_reset", "disconnect_completed"));
        for (std::uint64_t i = 0; i < 3; ++i) {
            TrafficObservation snapshot = observation_of("snapshot", "snapshot_read");
            TrafficObservationSample sample;
            // The download totals are 1000, 2000 and 3000, sampled two seconds apart at :00, :02
            // and :04 under one generation.
            sample.down_total = 1000 * (i + 1);
            sample.up_total = 100 * (i + 1);
            sample.source = "singBoxStats";
            sample.sampled_at = "2025-03-04T05:06:0" + std::to_string(2 * i) + "+00:00";
            sample.sampler_generation = 1;
            snapshot.snapshot = sample;
            observer.submit(snapshot);
        }
        wait_for_completed(observer, 4);
        // Both counters are unsigned, so a sum of zero means that each is zero.
        EXPECT_EQ(observer.counters().write_failed + observer.counters().scope_rejected, 0u);
    }
    const auto session = md::store::read_manual_diagnostic_session_locked().value();
    ASSERT_TRUE(session);
    const json::Value summary = md::summarize_manual_traffic(session->events);
    EXPECT_EQ(summary["sampleCount"], 3u);
    EXPECT_EQ(summary["sessionResetCount"], 1u);
    // Three samples give two intervals. The positive deltas are (2000 - 1000) + (3000 - 2000) =
    // 2000 bytes; the first sample's own 1000 is only the starting point.
    EXPECT_EQ(summary["validIntervalCount"], 2u);
    EXPECT_EQ(summary["crossSessionIntervalCount"], 0u);
    EXPECT_EQ(summary["downPositiveDeltaBytes"], 2000u);
    EXPECT_EQ(summary["observationLimitReasons"], json::Value::array());
    md::session_testing::reset_process_session_state();
}

}  // namespace
}  // namespace pyrrox::traffic_stats
